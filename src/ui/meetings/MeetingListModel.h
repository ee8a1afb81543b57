#pragma once

#include "core/MeetingRecord.h"

#include <QAbstractListModel>
#include <QHash>

#include <optional>

class AppState;

// The side panel's list: the meetings AppState::filteredMeetings() gives, as
// rows, following the store, the search text and the selection. The search
// runs on each meeting's searchable texts lower-cased once and kept here (a
// text that lower-casing leaves as it is costs no copy: the record's own is
// searched), and a query that extends the previous one looks only at the
// previous result, so a keystroke stays within a frame on a large store.
// Transcripts still being made after start-up are not made here for a
// search: until they are, a search looks at those meetings' titles and
// summaries, and runs again once AppState::transcriptsMade says so.
class MeetingListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, SelectedRole, MeetingRole };

    explicit MeetingListModel(AppState *app, QObject *parent = nullptr);

    // What a screen reader reads for a row: "주간 회의, 실패, 3월 5일 14:07, 3분 5초";
    // for a recording that runs, the time it has run in place of the length.
    static QString accessibleText(const MeetingRecord &m, std::optional<double> running = std::nullopt);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const MeetingRecord &meetingAt(int row) const { return m_rows.at(row); }
    int rowOf(const QString &id) const;
    // Id of the meeting marked selected (AppState::selectedMeeting), empty when none.
    QString selectedID() const { return m_selectedID; }

    // The same rule as AppState::meetingMatches, on the kept lower-cased text.
    QList<MeetingRecord> filtered(const QString &query);
    // Prepares every meeting's search text in small steps while the event
    // loop is idle (the list calls it once it has painted), each meeting once
    // its transcript is made; until a meeting's turn comes a search prepares
    // it on the spot.
    void prepareSearchTextWhenIdle();
    // Whether every meeting's search text is prepared.
    bool searchIndexReady() const;
    // Whether the idle preparation has turns still to run (it rests while
    // only meetings whose transcripts are being made are left).
    bool preparingSearchText() const { return m_preparing; }

private:
    // A meeting's lower-cased searchable texts, kept only where lower-casing
    // changes them: a null title or summary, and a segment missing from
    // `texts`, is searched in the record as it stands.
    struct SearchText {
        QString title;
        QString summary;
        QStringList speakers;            // the distinct speakers of its segments, lower-cased
        QList<QPair<int, QString>> texts; // segment index -> lower-cased text, ascending
    };
    class QueryFinder;
    const SearchText &searchText(const MeetingRecord &m);
    static bool contains(const MeetingRecord &m, const SearchText &t, const QueryFinder &loweredQuery);
    void rebuild();
    void prepareSomeSearchText();
    void onTranscriptsMade();
    void onMeetingChanged(const QString &id);
    void onSelectionChanged();

    AppState *m_app;
    QList<MeetingRecord> m_rows;
    QString m_selectedID;
    QHash<QString, SearchText> m_searchText; // by meeting id
    QString m_lastQuery;                     // the query of m_rows, lower-cased and trimmed
    bool m_skippedTranscripts = false;       // m_rows left out transcripts not yet made
    bool m_prepareWhenIdle = false;
    bool m_preparing = false;
};
