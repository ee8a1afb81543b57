#pragma once

#include <QObject>
#include <functional>
#include <optional>

class AudioCaptureEngine : public QObject {
    Q_OBJECT
public:
    explicit AudioCaptureEngine(QObject *parent = nullptr);

    bool isRecording() const { return m_isRecording; }
    bool isStarting() const { return m_isStarting; }

    // Called after the engine stopped by itself: file path, duration in
    // seconds, and a message (none at the time limit).
    std::function<void(const QString &path, double duration, const std::optional<QString> &message)> onAutoStop;

private:
    bool m_isRecording = false;
    bool m_isStarting = false;

};
