#pragma once

#include "core/MeetingRecord.h"

#include <QObject>

class BarToolsStore : public QObject {
    Q_OBJECT
public:
    explicit BarToolsStore(QObject *parent = nullptr);

    void ingestMemories(const MeetingRecord &meeting);

};
