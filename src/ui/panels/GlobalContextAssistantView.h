#pragma once

#include "core/MeetingRecord.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class AppState;
class CapsuleLabel;
class PanelButton;
class PanelField;
class QLabel;
class QScrollArea;

// The context-draft panel's content: a request about the selected meeting
// goes to the language model with the meeting's Markdown text, and the answer
// (or a share text built locally from the meeting) can be copied.
class GlobalContextAssistantView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kContextMaxChars = 4000;
    static constexpr int kTimeoutMs = 20000;

    explicit GlobalContextAssistantView(AppState *app, QWidget *parent = nullptr);

    QString prompt() const;
    QString result() const { return m_result; }
    bool generating() const { return m_generating; }
    PanelField *requestField() const { return m_field; }
    // Tests: the draft's time-out (kTimeoutMs unless set).
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    // Sends the typed request with the selected meeting as context. Only the
    // newest draft's outcome is shown; older replies are dropped.
    void runDraft();
    // Clears the clipboard, puts the result on it and says so.
    void copyResult();

    static QString systemPrompt();
    static QString hintText();
    // The request text of each preset chip, in chip order, with its title.
    static QList<std::pair<QString, QString>> presets();
    // The context sent for this meeting (or for none).
    static QString contextText(const std::optional<MeetingRecord> &meeting);
    static QString userMessage(const QString &context, const QString &request);
    // The share text built from the meeting alone, used whenever the model
    // gives no answer.
    static QString fallbackSummary(const std::optional<MeetingRecord> &meeting);

Q_SIGNALS:
    void resultChanged();
    void generatingChanged();

private:
    void setResult(const QString &r);
    void setGenerating(bool g);
    void refreshMeetingChip();
    void refreshEngine();
    void refreshButtons();

    QPointer<AppState> m_app;
    QString m_result;
    bool m_generating = false;
    // Bumped by every draft; a reply applies only while its number is the newest.
    quint64 m_draftSeq = 0;
    int m_timeoutMs = kTimeoutMs;
    // The result shown is the share text built without the model.
    bool m_usedFallback = false;
    QString m_fallbackReason; // the engine line's note while m_usedFallback

    CapsuleLabel *m_meetingChip = nullptr;
    PanelField *m_field = nullptr;
    PanelButton *m_generate = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_resultLabel = nullptr;
    QLabel *m_engine = nullptr;
    PanelButton *m_copy = nullptr;
};
