#include "ui/meetings/MeetingListModel.h"

#include "app/AppState.h"

MeetingListModel::MeetingListModel(AppState *app, QObject *parent) : QAbstractListModel(parent), m_app(app)
{
    connect(app, &AppState::meetingsChanged, this, &MeetingListModel::rebuild);
    connect(app, &AppState::searchQueryChanged, this, &MeetingListModel::rebuild);
    connect(app, &AppState::meetingChanged, this, &MeetingListModel::onMeetingChanged);
    connect(app, &AppState::selectedMeetingIDChanged, this, &MeetingListModel::onSelectionChanged);
    rebuild();
}

int MeetingListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MeetingListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const MeetingRecord &m = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return m.title;
    case IdRole:
        return m.id;
    case SelectedRole:
        return !m_selectedID.isEmpty() && m.id == m_selectedID;
    default:
        return {};
    }
}

int MeetingListModel::rowOf(const QString &id) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == id)
            return i;
    }
    return -1;
}

void MeetingListModel::rebuild()
{
    beginResetModel();
    m_rows = m_app->filteredMeetings();
    const auto sel = m_app->selectedMeeting();
    m_selectedID = sel ? sel->id : QString();
    endResetModel();
}

void MeetingListModel::onMeetingChanged(const QString &id)
{
    const MeetingRecord *m = m_app->meeting(id);
    const int row = rowOf(id);
    const QString q = m_app->searchQuery().trimmed().toLower();
    const bool matches = m && (q.isEmpty() || AppState::meetingMatches(*m, q));
    if (row >= 0 && matches) {
        m_rows[row] = *m;
        const QModelIndex i = index(row);
        Q_EMIT dataChanged(i, i);
    } else if (row >= 0 || matches) {
        rebuild(); // the change moved it into or out of the search result
    }
}

void MeetingListModel::onSelectionChanged()
{
    const auto sel = m_app->selectedMeeting();
    const QString id = sel ? sel->id : QString();
    if (id == m_selectedID)
        return;
    const int oldRow = rowOf(m_selectedID);
    m_selectedID = id;
    const int newRow = rowOf(id);
    for (int r : {oldRow, newRow}) {
        if (r >= 0)
            Q_EMIT dataChanged(index(r), index(r), {SelectedRole});
    }
}
