/*
 * Edits and deletes stored meetings and people, renders a meeting as SRT or Markdown text, and
 * passes action items to reminders or the calendar. The edits share one path: find the record by
 * id, change the list in memory, then call saveStore(). Deletions also make the blocked store,
 * when there is one, forget the record. The exports only read the record they are given and return
 * text. Reminder and calendar requests finish in a callback that ends with a toast.
 */
#include "app/AppState.h"

#include "core/Formatters.h"
#include "core/SecurityGuard.h"
#include "services/EventKitService.h"
#include "services/PermissionsService.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------- deleting a meeting

void AppState::deleteMeeting(const QString &id)
{
    const int index = meetingIndex(id);
    if (index < 0)
        return;
    const MeetingRecord &m = m_meetings[index];
    if (m.status == MeetingStatus::recording || m_activeDraftID == id) {
        showToast(QStringLiteral("녹음 중인 회의는 먼저 녹음을 종료해 주세요."));
        return;
    }

    // Cancelled and forgotten: a late result cannot bring the record back.
    cancelTranscription(id);

    // Only a regular file goes to the Trash; a link or a folder stays where it is.
    if (auto path = SecurityGuard::safeAudioFileURL(m_audioDir, m.audioFileName)) {
        const QFileInfo info(*path);
        if (!info.isSymLink() && info.isFile())
            QFile::moveToTrash(*path);
    }

    // A file that is blocked now does not bring it back when it can be read.
    if (m_meetingsBlock)
        m_meetingsBlock->forget(BlockedStore::meetingKey(m));
    // `m` refers into m_meetings, so the audio file name and the blocked store's key have to be
    // read before this removal.
    removeMeetingAt(index);
    // The selection must not keep naming a removed meeting: it moves to the first one left, or to
    // none when the list is empty. Deleting a meeting that is not selected leaves the selection
    // alone.
    if (m_selectedMeetingID == id) {
        if (m_meetings.isEmpty())
            setSelectedMeetingID(std::nullopt);
        else
            setSelectedMeetingID(m_meetings.first().id);
    }
    saveStore();
}

// ---------------------------------------------------------------- renaming a speaker

void AppState::renameSpeaker(const QString &meetingID, const QString &from, const QString &to)
{
    const QString name = to.trimmed();
    if (name.isEmpty() || name == from)
        return;
    // The speaker list is rebuilt from the segments, in order of first appearance, rather than
    // edited in place. Renaming to a name already in use therefore merges the two: segments by A,
    // B, C with C renamed to A give the list A, B.
    const bool found = updateMeeting(meetingID, [&](MeetingRecord &m) {
        QStringList speakers;
        for (TranscriptSegment &s : m.segments.edit()) {
            if (s.speaker == from)
                s.speaker = name;
            if (!speakers.contains(s.speaker))
                speakers.append(s.speaker);
        }
        m.speakers = speakers;
    });
    if (!found)
        return;
    saveStore();
    showToast(QStringLiteral("화자 이름을 '") + name + QStringLiteral("'(으)로 변경했습니다."));
}

// ---------------------------------------------------------------- SRT and Markdown

// "HH:MM:SS,mmm" of a time in seconds. Stored times are not range-checked, so
// a time that is not finite counts as 0 and the milliseconds are kept within
// 0 … 100,000 hours before any integer conversion.
static QString srtTime(double seconds)
{
    constexpr double kMaxMs = 100000.0 * 3600000.0;
    // Rounding to whole milliseconds comes before the split into fields, so that carries reach the
    // seconds and minutes: 59.9996 s becomes 60000 ms and prints as 00:01:00,000.
    double ms = std::isfinite(seconds) ? std::round(seconds * 1000.0) : 0.0;
    ms = std::clamp(ms, 0.0, kMaxMs);
    const qint64 t = qint64(ms);
    // For 3661.5 s, `t` is 3661500 and the fields come out as 01:01:01,500. Two digits is a
    // minimum width, so 100 hours or more simply print wider.
    return QString::asprintf("%02lld:%02lld:%02lld,%03lld", t / 3600000, (t % 3600000) / 60000, (t % 60000) / 1000,
                             t % 1000);
}

QString AppState::exportSRT(const MeetingRecord &m)
{
    QStringList blocks;
    int n = 0;
    for (const TranscriptSegment &s : m.segments) {
        const double start = std::isfinite(s.start) ? s.start : 0.0;
        // Each cue lasts at least half a second, also when the stored end is equal to the start,
        // before it or not finite: 12.0 to 12.0 becomes 12.0 to 12.5. The finite check comes first
        // because comparisons with NaN are always false, which would make std::max depend on
        // argument order.
        const double end = std::max(std::isfinite(s.end) ? s.end : 0.0, start + 0.5);
        blocks.append(QString::number(++n) + QLatin1Char('\n') + srtTime(start) + QStringLiteral(" --> ")
                      + srtTime(end) + QLatin1Char('\n') + QLatin1Char('[') + s.speaker + QStringLiteral("] ")
                      + s.text);
    }
    // SRT separates cues by a blank line; a meeting without segments gives an empty string.
    return blocks.join(QStringLiteral("\n\n"));
}

QString AppState::exportMarkdown(const MeetingRecord &m)
{
    QStringList lines;
    lines << QStringLiteral("# ") + m.title;
    lines << QStringLiteral("- 일시: ") + Formatters::shortDate(m.createdAt);
    lines << QStringLiteral("- 길이: ") + Formatters::shortDuration(m.duration);
    if (!m.engineLabel.isEmpty())
        lines << QStringLiteral("- 엔진: ") + m.engineLabel;
    // Empty strings in `lines` become blank lines in the join. Each optional section adds its own
    // after its content, so a skipped section leaves no gap, while the transcript heading is
    // written even without segments.
    lines << QString();
    if (!m.summary.isEmpty())
        lines << QStringLiteral("## 요약") << m.summary << QString();
    if (!m.decisions.isEmpty()) {
        lines << QStringLiteral("## 결정 사항");
        for (const QString &d : m.decisions)
            lines << QStringLiteral("- ") + d;
        lines << QString();
    }
    if (!m.actionItems.isEmpty()) {
        lines << QStringLiteral("## 할 일");
        for (const QString &a : m.actionItems)
            lines << QStringLiteral("- [ ] ") + a;
        lines << QString();
    }
    lines << QStringLiteral("## 받아쓰기");
    for (const TranscriptSegment &s : m.segments)
        lines << QLatin1Char('[') + Formatters::clock(s.start) + QStringLiteral("] **") + s.speaker
                     + QStringLiteral("**: ") + s.text;
    return lines.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------- reminders and calendar

void AppState::addActionToReminders(const QString &title, const QString &meetingTitle)
{
    EventKitService::shared().addReminder(
        title, QStringLiteral("Talvik 회의: ") + meetingTitle, 1, this,
        [this](std::optional<EventKitServiceError> error) {
            // An empty `error` means success; the permission state is refreshed only on that path.
            if (error) {
                showToast(error->localizedDescription());
                return;
            }
            m_permissions->refresh();
            showToast(QStringLiteral("미리알림에 등록했습니다."));
        });
}

void AppState::addActionToCalendar(const QString &title, const QString &meetingTitle)
{
    EventKitService::shared().addCalendarEvent(
        title, QStringLiteral("Talvik 회의: ") + meetingTitle, std::nullopt, 30, this,
        [this](std::optional<EventKitServiceError> error) {
            if (error) {
                showToast(error->localizedDescription());
                return;
            }
            m_permissions->refresh();
            showToast(QStringLiteral("캘린더 일정에 등록했습니다."));
        });
}

// ---------------------------------------------------------------- people

void AppState::deletePerson(const QUuid &id)
{
    // The predicate sees each person before erasure, so the blocked store's key can still be built
    // from `p` here.
    const qsizetype removed = m_people.removeIf([&](const PersonContact &p) {
        if (p.id != id)
            return false;
        // A file that is blocked now does not bring them back when it can be read.
        if (m_peopleBlock)
            m_peopleBlock->forget(BlockedStore::personKey(p));
        return true;
    });
    // Listeners are told only when someone was really removed.
    if (removed > 0)
        Q_EMIT peopleChanged();
    saveStore();
}
