#pragma once

#include "core/Date.h"

#include <QString>
#include <QUuid>

// One remembered decision or action item, kept in "memories.json".
struct MemoryEntry {
    QUuid id = QUuid::createUuid();
    QString source; // the meeting's title
    QString text;
    Date createdAt;

    bool operator==(const MemoryEntry &) const = default;
};
