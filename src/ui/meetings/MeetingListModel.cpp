#include "ui/meetings/MeetingListModel.h"

#include "app/AppState.h"

#include <QTimer>

// Separates the fields of the kept search text, so that no match spans two
// fields; a query holding it is matched field by field instead.
static constexpr QChar kFieldSeparator = QChar(0x0001);

MeetingListModel::MeetingListModel(AppState *app, QObject *parent) : QAbstractListModel(parent), m_app(app)
{
    connect(app, &AppState::meetingsChanged, this, [this] {
        // Keep the text of meetings still present; the list changed, so the
        // last result cannot be narrowed.
        QHash<QString, QString> kept;
        for (const MeetingRecord &m : m_app->meetings()) {
            auto it = m_searchText.constFind(m.id);
            if (it != m_searchText.constEnd())
                kept.insert(m.id, *it);
        }
        m_searchText = std::move(kept);
        m_lastQuery.clear();
        rebuild();
        if (!m_preparing)
            prepareSomeSearchText();
    });
    connect(app, &AppState::searchQueryChanged, this, &MeetingListModel::rebuild);
    connect(app, &AppState::meetingChanged, this, &MeetingListModel::onMeetingChanged);
    connect(app, &AppState::selectedMeetingIDChanged, this, &MeetingListModel::onSelectionChanged);
    rebuild();
    prepareSomeSearchText();
}

bool MeetingListModel::searchIndexReady() const
{
    return m_searchText.size() >= m_app->meetings().size();
}

void MeetingListModel::prepareSomeSearchText()
{
    // A few meetings per turn of the event loop keep each turn short.
    static constexpr int kPerTurn = 40;
    int done = 0;
    for (const MeetingRecord &m : m_app->meetings()) {
        if (m_searchText.contains(m.id))
            continue;
        searchText(m);
        if (++done == kPerTurn)
            break;
    }
    m_preparing = !searchIndexReady();
    if (m_preparing)
        QTimer::singleShot(0, this, &MeetingListModel::prepareSomeSearchText);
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

const QString &MeetingListModel::searchText(const MeetingRecord &m)
{
    auto it = m_searchText.find(m.id);
    if (it != m_searchText.end())
        return *it;
    QString text;
    text.reserve(m.title.size() + m.summary.size() + m.segments.size() * 48);
    text += m.title.toLower();
    text += kFieldSeparator;
    text += m.summary.toLower();
    for (const TranscriptSegment &s : m.segments) {
        text += kFieldSeparator;
        text += s.text.toLower();
        text += kFieldSeparator;
        text += s.speaker.toLower();
    }
    return *m_searchText.insert(m.id, text);
}

QList<MeetingRecord> MeetingListModel::filtered(const QString &query)
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return m_app->meetings();
    QList<MeetingRecord> out;
    if (q.contains(kFieldSeparator)) {
        for (const MeetingRecord &m : m_app->meetings()) {
            if (AppState::meetingMatches(m, q))
                out.append(m);
        }
        return out;
    }
    // Text holding the new query holds the previous one too.
    const bool narrowing = !m_lastQuery.isEmpty() && q.contains(m_lastQuery);
    const QList<MeetingRecord> &pool = narrowing ? m_rows : m_app->meetings();
    for (const MeetingRecord &m : pool) {
        if (searchText(m).contains(q))
            out.append(m);
    }
    return out;
}

void MeetingListModel::rebuild()
{
    beginResetModel();
    m_rows = filtered(m_app->searchQuery());
    m_lastQuery = m_app->searchQuery().trimmed().toLower();
    const auto sel = m_app->selectedMeeting();
    m_selectedID = sel ? sel->id : QString();
    endResetModel();
}

void MeetingListModel::onMeetingChanged(const QString &id)
{
    m_searchText.remove(id);
    const MeetingRecord *m = m_app->meeting(id);
    const int row = rowOf(id);
    const QString q = m_app->searchQuery().trimmed().toLower();
    const bool matches = m && (q.isEmpty() || AppState::meetingMatches(*m, q));
    if (row >= 0 && matches) {
        m_rows[row] = *m;
        const QModelIndex i = index(row);
        Q_EMIT dataChanged(i, i);
    } else if (row >= 0 || matches) {
        m_lastQuery.clear(); // the change moved it into or out of the result
        rebuild();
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
