#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class CallAutoDetector : public QObject {
    Q_OBJECT
public:
    explicit CallAutoDetector(QObject *parent = nullptr);

    // Starts polling; `isRecording` keeps the call prompt away during a recording.
    void startMonitoring(std::function<bool()> isRecording);

    // The call application seen by the last poll, none without a call.
    std::optional<QString> detectedAppName() const { return m_detectedAppName; }
    // Set by the call prompt's close button; cleared when another call is seen.
    bool dismissedForCurrentCall() const { return m_dismissedForCurrentCall; }
    void setDismissedForCurrentCall(bool v)
    {
        if (m_dismissedForCurrentCall == v)
            return;
        m_dismissedForCurrentCall = v;
        Q_EMIT dismissedForCurrentCallChanged();
    }

Q_SIGNALS:
    void detectedAppNameChanged();
    void dismissedForCurrentCallChanged();

private:
    std::optional<QString> m_detectedAppName;
    bool m_dismissedForCurrentCall = false;

};
