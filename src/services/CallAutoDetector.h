#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Notices a call in another application while nothing is being recorded:
// every 3 seconds it asks the sound server whether another process records
// from the default input and, if so, names the call application.
// Main thread only.
class CallAutoDetector : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isMicInUseElsewhere READ isMicInUseElsewhere NOTIFY isMicInUseElsewhereChanged)
    Q_PROPERTY(bool autoDetectEnabled READ autoDetectEnabled WRITE setAutoDetectEnabled NOTIFY autoDetectEnabledChanged)
    Q_PROPERTY(bool dismissedForCurrentCall READ dismissedForCurrentCall WRITE setDismissedForCurrentCall NOTIFY
                   dismissedForCurrentCallChanged)

public:
    static constexpr int kPollMs = 3000;
    static inline const QString kFallbackName = QStringLiteral("음성 통화");

    explicit CallAutoDetector(QObject *parent = nullptr);
    ~CallAutoDetector() override;

    // Starts polling; `isRecording` keeps the call prompt away during a recording.
    // A second call replaces the running loop.
    void startMonitoring(std::function<bool()> isRecording);

    std::optional<QString> detectedAppName() const { return m_detectedAppName; }
    bool isMicInUseElsewhere() const { return m_isMicInUseElsewhere; }
    bool autoDetectEnabled() const { return m_autoDetectEnabled; }
    void setAutoDetectEnabled(bool v);
    bool dismissedForCurrentCall() const { return m_dismissedForCurrentCall; }
    void setDismissedForCurrentCall(bool v);

    // The call application among the running processes (browsers excluded),
    // else the focused one if it is listed (browsers included), else none.
    static std::optional<QString> conferencingAppName(const QStringList &runningProcesses,
                                                      const QString &frontmostProcess);

    // The call as the prompts name it: "Zoom 통화", and a name that already
    // ends in "통화" (the fallback "음성 통화") as it is.
    static QString callName(const QString &appName);

Q_SIGNALS:
    void detectedAppNameChanged();
    void isMicInUseElsewhereChanged();
    void autoDetectEnabledChanged();
    void dismissedForCurrentCallChanged();
    void polled(); // after every poll, whether or not anything changed

private:
    struct Probe {
        bool inUse = false;
        std::optional<QString> name;
    };
    static Probe probe();
    void schedule(quint64 gen);
    void poll(quint64 gen);
    void apply(const Probe &p);
    void setDetectedAppName(const std::optional<QString> &v);
    void setIsMicInUseElsewhere(bool v);

    std::optional<QString> m_detectedAppName;
    bool m_isMicInUseElsewhere = false;
    bool m_autoDetectEnabled = true;
    bool m_dismissedForCurrentCall = false;
    std::function<bool()> m_isRecording;
    quint64 m_generation = 0;
};
