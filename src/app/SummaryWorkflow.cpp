/*
 * Fills in a meeting's summary, decisions and action items from its transcript, and can add a
 * ready-made sample meeting. A request is entered in m_runningSummaries, goes to the translator
 * with a copy of the segments, and its answer comes back in a callback that writes through
 * updateMeeting, saves the store and ends with finishSummary. That list decides which meeting the
 * progress indicator names. A model's answer and the sample also go to m_barTools as memories,
 * while a local fallback does not.
 */
#include "app/AppState.h"

#include "core/Clock.h"
#include "services/BarToolsStore.h"
#include "services/VoiceTranslatorEngine.h"

#include <QPointer>

namespace {

// Items that say nothing are not kept (nor remembered).
QStringList withoutBlanks(const QStringList &items)
{
    QStringList out;
    for (const QString &item : items) {
        // Trimming serves the test alone: "  " is dropped, while " a " is kept with its spaces.
        if (!item.trimmed().isEmpty())
            out.append(item);
    }
    return out;
}

} // namespace

// An unknown meeting or an empty transcript returns before anything is entered as running, so
// those paths owe no finishSummary.
void AppState::generateAISummary(const QString &meetingID)
{
    const MeetingRecord *m = meeting(meetingID);
    if (!m)
        return;
    if (m->segments.isEmpty()) {
        showToast(QStringLiteral("요약할 전사 내용이 없습니다."));
        return;
    }

    // The transcript of this moment: later edits do not reach this request.
    const QList<TranscriptSegment> segments = m->segments;
    // Entered before the request goes out, so that the answer's finishSummary has an entry to
    // remove. Two requests for one meeting make two entries.
    m_runningSummaries.append(meetingID);
    setIsSummarizingMeetingID(meetingID);

    // The answer may arrive after this object is gone; the pointer is then null and the callback
    // touches nothing.
    QPointer<AppState> self(this);
    m_translator->summarizeMeeting(segments, this, [self, meetingID](const VoiceTranslatorEngine::MeetingSummary &answer) {
        if (!self)
            return;
        AppState *s = self.data();

        if (answer.localFallback) {
            // No model answered: a summary the meeting has is kept as it is;
            // only a meeting without one gets the local summary, named as such.
            // A server that answered with an error is named as such, not as
            // one that could not be reached.
            const QString why = answer.failureReason.isEmpty()
                ? QStringLiteral("언어 모델에 연결하지 못해")
                : QStringLiteral("언어 모델 서버가 오류로 답해(%1)").arg(answer.failureReason);
            // Looked up again by id, since the meeting may have gone or gained a summary while the
            // request ran. If it has gone, only the running entry is cleared.
            const MeetingRecord *rec = s->meeting(meetingID);
            if (rec && rec->summary.trimmed().isEmpty()) {
                // Only the summary is written here; decisions and action items stay as they were.
                s->updateMeeting(meetingID, [&](MeetingRecord &r) { r.summary = answer.summary; });
                s->saveStore();
                s->showToast(why + QStringLiteral(" 전사 앞부분으로 만든 로컬 요약을 넣었습니다."));
            } else if (rec) {
                s->showToast(why + QStringLiteral(" 요약을 갱신하지 않았습니다. 기존 요약과 액션아이템은 그대로입니다."));
            }
            s->finishSummary(meetingID);
            return;
        }

        const QStringList decisions = withoutBlanks(answer.decisions);
        const QStringList actionItems = withoutBlanks(answer.actionItems);
        const bool found = s->updateMeeting(meetingID, [&](MeetingRecord &rec) {
            rec.summary = answer.summary;
            // A list left empty by the filter keeps the earlier one: an answer of "" and "  " does
            // not wipe existing decisions.
            if (!decisions.isEmpty())
                rec.decisions = decisions;
            if (!actionItems.isEmpty())
                rec.actionItems = actionItems;
        });
        if (found) {
            // Read back after the update, so the memories come from the stored record, including
            // lists the answer left alone.
            if (const MeetingRecord *updated = s->meeting(meetingID))
                s->m_barTools->ingestMemories(*updated);
            s->saveStore();
            s->showToast(QStringLiteral("회의 요약 및 액션아이템을 갱신했습니다."));
        }

        s->finishSummary(meetingID);
    });
}

// Removes one entry per finished request. With A then B running, the end of A leaves B named, and
// the end of B first brings the indicator back to A.
void AppState::finishSummary(const QString &meetingID)
{
    // The indicator stays while any summary is still running and then
    // names the newest of them.
    m_runningSummaries.removeOne(meetingID);
    if (m_runningSummaries.isEmpty())
        setIsSummarizingMeetingID(std::nullopt);
    else
        setIsSummarizingMeetingID(m_runningSummaries.last());
}

void AppState::loadDemoMeeting()
{
    auto segment = [](double start, double end, const QString &speaker, const QString &text) {
        TranscriptSegment s;
        s.start = start;
        s.end = end;
        s.speaker = speaker;
        s.text = text;
        return s;
    };
    const QString speaker1 = QStringLiteral("화자 1");
    const QString speaker2 = QStringLiteral("화자 2");

    MeetingRecord m;
    // Each call makes a fresh id, "demo-" and eight characters of a UUID, so loading the sample
    // twice adds a second meeting.
    m.id = QStringLiteral("demo-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().left(8);
    m.title = QStringLiteral("2026 Q4 제품 로드맵 및 Linux 출시 회의");
    m.createdAt = Clock::instance()->now().addingSeconds(-3600);
    // Set by hand, not derived from the segments, the last of which ends at 52.
    m.duration = 1842;
    m.audioFileName = QString();
    m.status = MeetingStatus::done;
    m.progress = 1.0;
    m.errorMessage = QString();
    m.language = QStringLiteral("ko");
    m.engineLabel = QStringLiteral("Talvik Cloud");
    m.segments = {
        segment(4, 18, speaker1,
                QStringLiteral("오늘 회의에서는 Linux 전용 Talvik 앱 구조와 Model Hub 정책을 확정하겠습니다.")),
        segment(19, 36, speaker2,
                QStringLiteral("오픈소스 로컬 모델과 BYOK API, Talvik Voice 한국어·영어·일본어 모델과 클라우드 API를 "
                               "Model Hub 한 화면에서 모두 고를 수 있게 하는 방향이 깔끔합니다.")),
        segment(37, 52, speaker1,
                QStringLiteral("좋습니다. 시스템 오디오는 PulseAudio로 가상 드라이버 없이 캡처하고, iPhone 앱과 E2EE "
                               "동기화도 바로 연동합시다.")),
    };
    m.speakers = {speaker1, speaker2};
    m.summary = QStringLiteral("Linux 전용 Talvik 앱을 Drumel 스타일 엣지 레일 + Talvik 2단 워크스페이스 구조로 출시하고, "
                               "오픈소스·BYOK 모델 "
                               "허브와 Talvik Voice/Cloud API를 통합 제공하기로 합의했습니다.");
    m.decisions = {
        QStringLiteral("Linux 전용 네이티브 앱 + PulseAudio 시스템 오디오 캡처 채택"),
        QStringLiteral("Model Hub 엔진 구성: 오픈소스 로컬(whisper.cpp) + BYOK API + Talvik Voice(ko·en·ja) + Cloud API"),
        QStringLiteral("서버 API 한도: 1회 최대 4시간, 일 8시간, 동시 1건"),
    };
    m.actionItems = {
        QStringLiteral("Model Hub 오픈소스 GGUF 원클릭 다운로드 검증"),
        QStringLiteral("iPhone E2EE Sync 페어링 코드 연동 테스트"),
    };
    MeetingBookmark mark;
    // Matches the start of the second segment, where the noted topic is spoken about.
    mark.time = 19;
    mark.note = QStringLiteral("Model Hub 엔진 구성 확정");
    mark.privateOnly = true;
    m.bookmarks = {mark};
    m.isFavorite = false;
    m.source = QStringLiteral("mac");

    insertMeeting(m, false);
    m_barTools->ingestMemories(m);
    saveStore();
}
