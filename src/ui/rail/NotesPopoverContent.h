#pragma once

#include "core/MeetingRecord.h"

#include <QWidget>

#include <functional>
#include <optional>

class AppState;
#include "ui/meetings/ElidedLabel.h"
class FlatButton;
class QLabel;
class QLineEdit;
class ReadableLabel;
class QVBoxLayout;
class SegmentedControl;

// The notes tool's popover: the meeting selected in the main window, in three
// tabs (notes with action items for reminders, the transcript's start, and
// questions answered by the language model or, failing that, by a search of
// the transcript). Without any meeting it offers the sample meeting.
class NotesPopoverContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTranscriptCards = 40;
    static constexpr int kPromptSegments = 60;
    static constexpr int kLocalMatches = 3;
    static constexpr int kAskTimeoutMs = 18000;

    // `openMainWindow` brings a main window forward, creating one when none
    // exists; "전체 창" calls it after showing the meetings workspace.
    NotesPopoverContent(AppState *app, std::function<void()> openMainWindow, QWidget *parent = nullptr);

    // The pieces of a question, pure.
    static QString systemPrompt(); // the instruction and the blank line before the transcript
    static QString promptExcerpt(const QList<TranscriptSegment> &segments);
    // The answer made locally: the first matches of the whole question, or
    // the offline text (`noMatch` in its place when given).
    static QString localAnswer(const QList<TranscriptSegment> &segments, const QString &question,
                               const QString &noMatch = {});

    int tab() const;
    bool asking() const { return m_asking; }
    QString answer() const { return m_answerText; }

private:
    void followSelection();
    void rebuildPages(const MeetingRecord &m);
    void showTab(int tab);
    void askMeeting();
    void setAsking(bool on);
    void setAnswer(const QString &text);
    void updateAskButton();

    AppState *m_app;
    std::function<void()> m_openMainWindow;

    QWidget *m_emptyState;
    QWidget *m_meetingView;
    ElidedReadableLabel *m_title;
    SegmentedControl *m_tabs;
    QWidget *m_notesPage;
    QWidget *m_transcriptPage;
    QWidget *m_questionsPage;
    QLineEdit *m_question;
    FlatButton *m_askButton;
    QWidget *m_answerCard;
    ReadableLabel *m_answerLabel;

    // What the notes and transcript pages show now, to skip rebuilding them
    // when a change of the meeting leaves these untouched.
    std::optional<MeetingRecord> m_shown;
    bool m_asking = false;
    QString m_answerText;
    // Numbers each question: only the newest one's outcome lands.
    quint64 m_askSerial = 0;
};
