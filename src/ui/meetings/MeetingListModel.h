#pragma once

#include "core/MeetingRecord.h"

#include <QAbstractListModel>

class AppState;

// The side panel's list: AppState::filteredMeetings() as rows, following the
// store, the search text and the selection.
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

private:
    void rebuild();
    void onMeetingChanged(const QString &id);
    void onSelectionChanged();

    AppState *m_app;
    QList<MeetingRecord> m_rows;
    QString m_selectedID;
};
