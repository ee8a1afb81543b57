#pragma once

#include "core/MeetingRecord.h"

#include <QAbstractListModel>
#include <QHash>

class AppState;

// The side panel's list: the meetings AppState::filteredMeetings() gives, as
// rows, following the store, the search text and the selection. The search
// runs on a lower-cased copy of each meeting's searchable text kept here, and
// a query that extends the previous one looks only at the previous result, so
// a keystroke stays within a frame on a large store.
class MeetingListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, SelectedRole, MeetingRole };

    explicit MeetingListModel(AppState *app, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const MeetingRecord &meetingAt(int row) const { return m_rows.at(row); }
    int rowOf(const QString &id) const;
    // Id of the meeting marked selected (AppState::selectedMeeting), empty when none.
    QString selectedID() const { return m_selectedID; }

    // The same rule as AppState::meetingMatches, on the kept lower-cased text.
    QList<MeetingRecord> filtered(const QString &query);
    // Whether every meeting's search text is prepared; it is prepared in
    // small steps while the event loop is idle, starting at construction.
    bool searchIndexReady() const;

private:
    const QString &searchText(const MeetingRecord &m);
    void rebuild();
    void prepareSomeSearchText();
    void onMeetingChanged(const QString &id);
    void onSelectionChanged();

    AppState *m_app;
    QList<MeetingRecord> m_rows;
    QString m_selectedID;
    QHash<QString, QString> m_searchText; // meeting id -> lower-cased searchable text
    QString m_lastQuery;                  // the query of m_rows, lower-cased and trimmed
    bool m_preparing = false;
};
