#pragma once

#include <QObject>
#include <functional>

class CallAutoDetector : public QObject {
    Q_OBJECT
public:
    explicit CallAutoDetector(QObject *parent = nullptr);

    // Starts polling; `isRecording` keeps the call prompt away during a recording.
    void startMonitoring(std::function<bool()> isRecording);

};
