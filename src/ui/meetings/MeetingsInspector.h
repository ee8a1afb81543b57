#pragma once

#include "core/MeetingRecord.h"

#include <QWidget>
#include <optional>

class AppState;
class QLineEdit;
class QVBoxLayout;

// The speaker whose rename field is open and the field's text. Owned by the
// meetings main area, so it outlives a change of the selected meeting.
struct SpeakerRenameState {
    std::optional<QString> renamingSpeaker;
    QString speakerRenameDraft;
};

struct TalkShare {
    QString speaker;
    double seconds = 0;
    double fraction = 0;
    int percent = 0;
};

// The inspector column's cards for one meeting: talk share with speaker
// renaming, summary with regeneration, decisions, action items with their
// Reminders and Calendar buttons, bookmarks. A change of the shown meeting
// rebuilds only the cards whose content changed; another meeting rebuilds
// the column. An open rename field keeps its text, and its focus when it had
// it.
class MeetingsInspector : public QWidget {
    Q_OBJECT
public:
    MeetingsInspector(AppState *app, SpeakerRenameState *rename, QWidget *parent = nullptr);

    void setMeeting(const MeetingRecord &m);
    const MeetingRecord &meeting() const { return m_meeting; }

    static QList<TalkShare> talkShares(const MeetingRecord &m);
    // Width of a share bar's fill: the share of the row, at least 4 px.
    static double shareFillWidth(double fraction, double rowWidth);
    // The accessible name of an action item's "미리알림" or "캘린더" button:
    // "미리알림에 추가: <item>".
    static QString actionButtonName(bool reminder, const QString &item);

    // The open rename field, if any.
    QLineEdit *renameField() const { return m_renameField; }
    void openRename(const QString &speaker);
    void commitRename(const QString &speaker);

private:
    // Brings the cards up to date; `all` rebuilds every card.
    void refreshCards(bool all = false);
    QWidget *buildCard(const QString &key);
    // Where the focus goes in a rebuilt card when a control of the card it
    // replaced had it.
    static QWidget *replacementFocus(QWidget *card, const QString &objectName, const QString &accessibleName);
    // The speaker card's name button of `speaker`, if it shows one.
    QWidget *speakerButton(const QString &speaker) const;
    // What a card shows, to tell whether it must be rebuilt.
    QString signature(const QString &key) const;
    QStringList wantedCards() const;
    QWidget *card(const QString &title, QWidget *content, const QString &objectName);
    QWidget *speakerCard();
    QWidget *summaryCard();
    QWidget *decisionsCard();
    QWidget *actionsCard();
    QWidget *bookmarksCard();

    AppState *m_app;
    SpeakerRenameState *m_rename;
    MeetingRecord m_meeting;
    QVBoxLayout *m_column = nullptr;
    QLineEdit *m_renameField = nullptr;
    bool m_focusRename = false; // the next built rename field takes the focus
    QString m_focusSpeaker;     // after a rename from its field, the speaker that takes the focus
    struct CardSlot {
        QString key;
        QString signature;
        QWidget *widget = nullptr;
    };
    QList<CardSlot> m_cards;
};
