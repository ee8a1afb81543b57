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
    bool isPaused() const { return m_isPaused; }
    double elapsed() const { return m_elapsed; } // seconds recorded, pauses excluded
    float micLevel() const { return m_micLevel; } // 0..1
    float systemLevel() const { return m_systemLevel; } // 0..1
    bool systemAudioActive() const { return m_systemAudioActive; }

    // Pauses a running recording, or resumes a paused one.
    void togglePause();

    // Called after the engine stopped by itself: file path, duration in
    // seconds, and a message (none at the time limit).
    std::function<void(const QString &path, double duration, const std::optional<QString> &message)> onAutoStop;

Q_SIGNALS:
    void isRecordingChanged();
    void isPausedChanged();
    void elapsedChanged();
    void micLevelChanged();
    void systemLevelChanged();
    void systemAudioActiveChanged();

private:
    bool m_isRecording = false;
    bool m_isStarting = false;
    bool m_isPaused = false;
    double m_elapsed = 0;
    float m_micLevel = 0;
    float m_systemLevel = 0;
    bool m_systemAudioActive = false;

};
