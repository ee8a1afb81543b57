#include "ui/meetings/MeetingListModel.h"

#include "app/AppState.h"
#include "core/Formatters.h"
#include "services/AudioCaptureEngine.h"

#include <QTimer>

#include <algorithm>
#include <cstring>

MeetingListModel::MeetingListModel(AppState *app, QObject *parent) : QAbstractListModel(parent), m_app(app)
{
    connect(app, &AppState::meetingsChanged, this, [this] {
        // Keep the text of meetings still present; the list changed, so the
        // last result cannot be narrowed.
        QHash<QString, SearchText> kept;
        for (const MeetingRecord &m : m_app->meetings()) {
            auto it = m_searchText.constFind(m.id);
            if (it != m_searchText.constEnd())
                kept.insert(m.id, *it);
        }
        m_searchText = std::move(kept);
        m_lastQuery.clear();
        rebuild();
        if (m_prepareWhenIdle && !m_preparing)
            prepareSomeSearchText();
    });
    connect(app, &AppState::searchQueryChanged, this, &MeetingListModel::rebuild);
    connect(app, &AppState::meetingChanged, this, &MeetingListModel::onMeetingChanged);
    connect(app, &AppState::selectedMeetingIDChanged, this, &MeetingListModel::onSelectionChanged);
    connect(app, &AppState::transcriptsMade, this, &MeetingListModel::onTranscriptsMade);
    rebuild();
}

void MeetingListModel::onTranscriptsMade()
{
    if (m_skippedTranscripts) {
        m_lastQuery.clear();
        rebuild();
    }
    if (m_prepareWhenIdle && !m_preparing)
        prepareSomeSearchText();
}

void MeetingListModel::prepareSearchTextWhenIdle()
{
    if (m_prepareWhenIdle)
        return;
    m_prepareWhenIdle = true;
    if (!m_preparing)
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
    bool waiting = false; // for transcripts still being made
    for (const MeetingRecord &m : m_app->meetings()) {
        if (m_searchText.contains(m.id))
            continue;
        if (!m.segments.isMade()) {
            waiting = true;
            continue;
        }
        searchText(m);
        if (++done == kPerTurn)
            break;
    }
    // Once only meetings whose transcripts are being made are left, their
    // turn comes with AppState::transcriptsMade.
    m_preparing = done == kPerTurn || (!searchIndexReady() && !waiting);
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
    case Qt::AccessibleTextRole: {
        // A recording running has no length yet: its row says how long it
        // has run, read at the moment a reader asks (no event at each tick).
        const AudioCaptureEngine *recorder = m_app->recorder();
        if (m.status == MeetingStatus::recording && m_app->activeDraftID() == m.id && recorder->isRecording())
            return accessibleText(m, recorder->elapsed());
        return accessibleText(m);
    }
    case IdRole:
        return m.id;
    case SelectedRole:
        return !m_selectedID.isEmpty() && m.id == m_selectedID;
    default:
        return {};
    }
}

QString MeetingListModel::accessibleText(const MeetingRecord &m, std::optional<double> running)
{
    // What the row shows: the title (after the mark of a recording or a
    // transcription under way), the date, the length and the failure badge.
    QStringList parts{m.title};
    switch (m.status) {
    case MeetingStatus::recording: parts << QStringLiteral("녹음 중"); break;
    case MeetingStatus::transcribing: parts << QStringLiteral("받아쓰는 중"); break;
    case MeetingStatus::failed: parts << QStringLiteral("실패"); break;
    case MeetingStatus::done: break;
    }
    parts << Formatters::shortDate(m.createdAt)
          << (running ? Formatters::spokenClock(*running) : Formatters::shortDuration(m.duration));
    return parts.join(QStringLiteral(", "));
}

int MeetingListModel::rowOf(const QString &id) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == id)
            return i;
    }
    return -1;
}

const MeetingListModel::SearchText &MeetingListModel::searchText(const MeetingRecord &m)
{
    auto it = m_searchText.constFind(m.id);
    if (it != m_searchText.constEnd())
        return *it;
    // toLower() hands back the text itself, shared, when nothing changes;
    // only a text it changes is kept as a copy.
    const auto lowered = [](const QString &s) {
        QString l = s.toLower();
        return l.constData() == s.constData() ? QString() : l;
    };
    SearchText t;
    t.title = lowered(m.title);
    t.summary = lowered(m.summary);
    const QString *lastSpeaker = nullptr;
    for (qsizetype i = 0; i < m.segments.size(); ++i) {
        const TranscriptSegment &s = m.segments.at(i);
        if (QString l = lowered(s.text); !l.isNull())
            t.texts.append({int(i), std::move(l)});
        if (lastSpeaker && *lastSpeaker == s.speaker)
            continue;
        lastSpeaker = &s.speaker;
        const QString speaker = s.speaker.toLower();
        if (!t.speakers.contains(speaker))
            t.speakers.append(speaker);
    }
    t.texts.squeeze();
    t.speakers.squeeze();
    return *m_searchText.insert(m.id, std::move(t));
}

// Looks for one query in many short texts (Horspool's method): the skip
// table is made once per query, so each text costs only its scan.
class MeetingListModel::QueryFinder {
public:
    explicit QueryFinder(const QString &query) : m_query(query)
    {
        const qsizetype n = query.size();
        const auto skip = [](qsizetype v) { return quint16(std::min<qsizetype>(v, 0xffff)); };
        std::fill(std::begin(m_skip), std::end(m_skip), skip(n));
        for (qsizetype i = 0; i + 1 < n; ++i)
            m_skip[query.at(i).unicode() & 0xff] = skip(n - 1 - i);
    }

    // Whether `text` holds the query (which is not empty).
    bool in(QStringView text) const
    {
        const qsizetype n = m_query.size();
        if (n == 1)
            return text.contains(m_query.front());
        const char16_t *t = text.utf16();
        const char16_t *q = QStringView(m_query).utf16();
        const char16_t last = q[n - 1];
        for (qsizetype i = n - 1; i < text.size(); i += m_skip[t[i] & 0xff]) {
            if (t[i] == last && std::memcmp(t + i - n + 1, q, size_t(n - 1) * sizeof(char16_t)) == 0)
                return true;
        }
        return false;
    }

private:
    QString m_query;
    quint16 m_skip[256];
};

bool MeetingListModel::contains(const MeetingRecord &m, const SearchText &t, const QueryFinder &q)
{
    if (q.in(t.title.isNull() ? m.title : t.title) || q.in(t.summary.isNull() ? m.summary : t.summary))
        return true;
    for (const QString &speaker : t.speakers) {
        if (q.in(speaker))
            return true;
    }
    auto copy = t.texts.cbegin();
    const qsizetype count = m.segments.size();
    for (qsizetype i = 0; i < count; ++i) {
        // Each text lives in a block of its own: ask for one a few ahead.
        if (i + 4 < count)
            __builtin_prefetch(m.segments.at(i + 4).text.constData());
        const QString *text = &m.segments.at(i).text;
        if (copy != t.texts.cend() && copy->first == i)
            text = &(copy++)->second;
        if (q.in(*text))
            return true;
    }
    return false;
}

QList<MeetingRecord> MeetingListModel::filtered(const QString &query)
{
    const QString q = query.trimmed().toLower();
    m_skippedTranscripts = false;
    if (q.isEmpty())
        return m_app->meetings();
    // Text holding the new query holds the previous one too.
    const bool narrowing = !m_lastQuery.isEmpty() && q.contains(m_lastQuery);
    const QList<MeetingRecord> &pool = narrowing ? m_rows : m_app->meetings();
    const QueryFinder finder(q);
    QList<MeetingRecord> out;
    for (const MeetingRecord &m : pool) {
        if (!m.segments.isMade() && !m_searchText.contains(m.id)) {
            // Not made on this thread for a search: its title and summary now,
            // the rest once the transcripts are made.
            m_skippedTranscripts = true;
            if (finder.in(m.title.toLower()) || finder.in(m.summary.toLower()))
                out.append(m);
            continue;
        }
        if (contains(m, searchText(m), finder))
            out.append(m);
    }
    return out;
}

void MeetingListModel::rebuild()
{
    beginResetModel();
    m_rows = filtered(m_app->searchQuery());
    // A result that left out transcripts cannot be narrowed.
    m_lastQuery = m_skippedTranscripts ? QString() : m_app->searchQuery().trimmed().toLower();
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
