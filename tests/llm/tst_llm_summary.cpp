// Meeting summaries through AppState, end to end against a loopback
// chat-completions server, and the demo meeting.

#include "support/ScriptedPeer.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/RecordJson.h"
#include "core/SecurityGuard.h"
#include "services/VoiceTranslatorEngine.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

// Reaches the private parts of AppState that no public operation of this
// branch exposes (removing a meeting while its summary runs).
class AppStateTestAccess {
public:
    // removeMeetingAt works on a position, so the id is looked up first; the callers here pass an
    // id that is still in the list.
    static void removeMeeting(AppState &s, const QString &id) { s.removeMeetingAt(s.meetingIndex(id)); }
    // Empties only the summary; decisions and action items stay, so a demo meeting can stand in
    // for one that has not been summarized yet.
    static void clearSummary(AppState &s, const QString &id)
    {
        s.updateMeeting(id, [](MeetingRecord &m) { m.summary.clear(); });
    }
};

namespace {

// Used both for the route the peer answers and for the endpoint the state is given, so the two
// cannot drift apart.
const QByteArray kChatPath = "/v1/chat/completions";

// Wraps the model's text as the assistant message of a chat completion. The summary JSON is thus a
// string inside JSON: QJsonDocument escapes its quotes and line breaks, and the reader has to
// parse twice.
QByteArray chatBody(const QString &content)
{
    QJsonObject message{{"role", "assistant"}, {"content", content}};
    QJsonObject choice{{"index", 0}, {"message", message}, {"finish_reason", "stop"}};
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

// Reads the meeting back from the store file rather than from memory. The flush comes first so
// that a pending write is in the file. An unreadable file, a list that does not decode and an
// unknown id all give nullopt.
std::optional<MeetingRecord> savedMeeting(AppState &state, const QString &id)
{
    state.flushStore();
    QFile f(state.meetingsFile());
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto list = RecordJson::decodeList<MeetingRecord>(f.readAll());
    if (!list)
        return std::nullopt;
    for (const auto &m : *list) {
        if (m.id == id)
            return m;
    }
    return std::nullopt;
}

// Whitespace alone counts as blank, so " \n" is caught as well as ""; an empty list has no blank
// item.
bool hasBlank(const QStringList &items)
{
    for (const auto &i : items) {
        if (i.trimmed().isEmpty())
            return true;
    }
    return false;
}

} // namespace

class LlmSummaryTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<ScriptedPeer> m_peer;

    // Valid only once init() has started the peer, because the base URL comes from the running
    // server.
    QString chatURL() const { return m_peer->baseUrl() + QString::fromLatin1(kChatPath); }
    // The endpoint is set before the state is handed out, so no summary can go anywhere but to the
    // loopback peer. A test that needs a prepared store has to write it before calling this.
    std::unique_ptr<AppState> makeState()
    {
        auto state = std::make_unique<AppState>();
        state->translator()->setLlmEndpoint(chatURL());
        return state;
    }

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row, so each row has its own
    // home folder and its own request count. The route is registered before the server starts.
    void init()
    {
        m_home = std::make_unique<TempHome>();
        m_peer = std::make_unique<ScriptedPeer>();
        m_peer->route("POST", kChatPath);
        QVERIFY(m_peer->start());
    }
    void cleanup()
    {
        m_peer.reset();
        m_home.reset();
    }

    // The answer lands on the meeting and on disk; nothing blank is kept and
    // empty lists leave the earlier items. Without a usable answer a summary
    // the meeting has stays as it is, and a meeting without one gets the local
    // summary; each toast says which happened.
    void summaryEndToEnd_data()
    {
        QTest::addColumn<QString>("mode"); // answer, 404, down, slow
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hadSummary");
        // "local" and the empty string are markers that the test body replaces with real text,
        // since the expected value depends on the demo meeting.
        QTest::addColumn<QString>("summary"); // "local": the local summary; empty: the earlier one stays
        QTest::addColumn<QStringList>("decisions"); // empty: the demo's stay
        QTest::addColumn<QStringList>("actions");   // empty: the demo's stay
        QTest::addColumn<QString>("toast");

        const QString updated = QStringLiteral("회의 요약 및 액션아이템을 갱신했습니다.");
        const QString kept = QStringLiteral("언어 모델에 연결하지 못해 요약을 갱신하지 않았습니다. 기존 요약과 액션아이템은 그대로입니다.");
        const QString local = QStringLiteral("언어 모델에 연결하지 못해 전사 앞부분으로 만든 로컬 요약을 넣었습니다.");
        // The JSON sits between two lines of prose. Its summary loses the outer spaces, both
        // decisions are blank so the list counts as empty and the demo's decisions stay, and three
        // action items become two once the whitespace-only one is dropped.
        QTest::newRow("answer with blank items")
            << "answer"
            << chatBody(QStringLiteral("결과입니다.\n{\"summary\":\" 로드맵 합의 \",\"decisions\":[\"\",\"  \"],"
                                       "\"action_items\":[\"베타 배포\",\" \\n\",\"문서 정리\"]}\n이상입니다."))
            << true << "로드맵 합의" << QStringList{} << QStringList{"베타 배포", "문서 정리"} << updated;
        // The reasoning block has braces of its own, so taking the text from the first "{" to the
        // last "}" would not give valid JSON. Here the decisions are replaced, while the empty
        // action list leaves the demo's items.
        QTest::newRow("answer after a reasoning block")
            << "answer"
            << chatBody(QStringLiteral("<think>{ draft }</think>{\"summary\":\"요약\",\"decisions\":[\"출시 확정\"],"
                                       "\"action_items\":[]}"))
            << false << "요약" << QStringList{"출시 확정"} << QStringList{} << updated;
        QTest::newRow("server down, summary kept") << "down" << QByteArray() << true << QString() << QStringList{}
                                                   << QStringList{} << kept;
        QTest::newRow("server down, no summary yet") << "down" << QByteArray() << false << "local" << QStringList{}
                                                     << QStringList{} << local;
        // A server that answered is not one that could not be reached.
        QTest::newRow("nonsense reply")
            << "answer" << QByteArray("<html>502</html>") << true << QString() << QStringList{} << QStringList{}
            << QStringLiteral("언어 모델 서버가 오류로 답해(알 수 없는 형식의 답) 요약을 갱신하지 않았습니다. "
                              "기존 요약과 액션아이템은 그대로입니다.");
        // The body is valid JSON but an error, and the toast must name both the cause and the HTTP
        // status. With no earlier summary, the local one is still put in.
        QTest::newRow("model not installed") << "404" << QByteArray(R"({"error":"model 'x' not found"})") << false
                                             << "local" << QStringList{} << QStringList{}
                                             << QStringLiteral("언어 모델 서버가 오류로 답해(모델을 찾지 못함 · HTTP "
                                                               "404) 전사 앞부분으로 만든 로컬 요약을 넣었습니다.");
        // The reply is a usable answer that is held back past the timeout, so finding the local
        // summary shows that the late text was not used. The toast is the one for a server that
        // cannot be reached.
        QTest::newRow("slow reply") << "slow" << chatBody(QStringLiteral("{\"summary\":\"늦음\"}")) << false << "local"
                                    << QStringList{} << QStringList{} << local;
    }
    void summaryEndToEnd()
    {
        QFETCH(QString, mode);
        QFETCH(QByteArray, body);
        QFETCH(QString, summary);
        QFETCH(QStringList, decisions);
        QFETCH(QStringList, actions);
        QFETCH(bool, hadSummary);
        QFETCH(QString, toast);
        // Lets the slow row pass the summary timeout by moving the time forward instead of waiting
        // for it.
        ManualClock clock;
        ScriptedPeer::Reply reply(mode == QLatin1String("404") ? 404 : 200, body);
        reply.hold = mode == QLatin1String("slow");
        m_peer->setReply(kChatPath, reply);
        auto state = makeState();
        if (mode == QLatin1String("down")) {
            // Starting a peer gives a real loopback address; it is destroyed at the end of this
            // block, so nothing listens there when the summary is requested. The URL must be read
            // while the peer still runs.
            ScriptedPeer gone;
            QVERIFY(gone.start());
            state->translator()->setLlmEndpoint(gone.baseUrl() + QString::fromLatin1(kChatPath));
        }
        state->loadDemoMeeting();
        if (!hadSummary)
            AppStateTestAccess::clearSummary(*state, state->meetings().first().id);
        // A copy, because the record in the state changes during the run. It is taken after the
        // optional clearing, so it holds exactly what the summary starts from.
        const MeetingRecord before = *state->meeting(state->meetings().first().id);
        // Turns the markers of the data table into expected values: "local" is computed from the
        // same segments with the engine's own function, and empty fields take what the meeting had
        // before.
        if (summary == QLatin1String("local"))
            summary = VoiceTranslatorEngine::localSummary(before.segments);
        else if (summary.isEmpty())
            summary = before.summary;
        if (decisions.isEmpty())
            decisions = before.decisions;
        if (actions.isEmpty())
            actions = before.actionItems;

        state->generateAISummary(before.id);
        // Checked before the event loop runs again: the indicator has to be set by the call
        // itself, not by the reply.
        QCOMPARE(state->isSummarizingMeetingID(), std::optional<QString>(before.id));
        if (reply.hold) {
            // The request must have reached the server before the clock moves; otherwise the time
            // could pass before there is a request to time out.
            QTRY_COMPARE_WITH_TIMEOUT(m_peer->waiting(), 1, kLoadedWaitMs);
            clock.advance(VoiceTranslatorEngine::kSummaryTimeoutMs);
        }
        // The cleared indicator marks the end of the run, so the results are compared only after
        // it. The held reply is released later still, which means only the timeout can have ended
        // the slow row.
        QTRY_COMPARE_WITH_TIMEOUT(state->isSummarizingMeetingID(), std::optional<QString>(), kLoadedWaitMs);
        if (reply.hold)
            m_peer->release();

        const MeetingRecord *after = state->meeting(before.id);
        QVERIFY(after);
        QCOMPARE(after->summary, summary);
        QCOMPARE(after->decisions, decisions);
        QCOMPARE(after->actionItems, actions);
        QCOMPARE(after->segments, before.segments);
        QCOMPARE(after->status, before.status);
        QCOMPARE(state->toastMessage(), std::optional<QString>(toast));
        // True for the two rows that keep an earlier summary: the unreachable server and the
        // nonsense reply. Rows with an answer or a local summary go on to the file check.
        if (toast.contains(QStringLiteral("갱신하지 않았습니다")))
            return; // nothing changed, nothing saved

        const auto saved = savedMeeting(*state, before.id);
        QVERIFY(saved);
        QCOMPARE(saved->summary, summary);
        QCOMPARE(saved->decisions, decisions);
        QCOMPARE(saved->actionItems, actions);
        QVERIFY(!hasBlank(saved->decisions) && !hasBlank(saved->actionItems));
    }

    void noTranscriptOnlyToasts()
    {
        // A meeting without segments but with a summary, so that an overwritten or emptied summary
        // would show.
        MeetingRecord empty;
        empty.id = QStringLiteral("m-1");
        empty.title = QStringLiteral("빈 회의");
        empty.status = MeetingStatus::done;
        empty.summary = QStringLiteral("이전 요약");
        QVERIFY(QDir().mkpath(m_home->appSupportDir()));
        QVERIFY(SecurityGuard::writePrivateData(*RecordJson::encodeList(QList<MeetingRecord>{empty}),
                                                m_home->appSupportDir() + QStringLiteral("/meetings.json")));
        auto state = makeState();
        // Makes sure the store was loaded; an unknown id is ignored without a toast, which would
        // make the checks below fail for the wrong reason.
        QVERIFY(state->meeting(empty.id));

        state->generateAISummary(empty.id);
        QCOMPARE(state->toastMessage(), std::optional<QString>(QStringLiteral("요약할 전사 내용이 없습니다.")));
        QCOMPARE(state->isSummarizingMeetingID(), std::optional<QString>());
        // Runs the event loop for a moment so that a request sent by mistake would reach the peer
        // before the hits are counted.
        QTest::qWait(50);
        QCOMPARE(m_peer->hitCount(), 0);
        QCOMPARE(state->meeting(empty.id)->summary, QStringLiteral("이전 요약"));

        state->generateAISummary(QStringLiteral("no-such-meeting")); // silently nothing
        QCOMPARE(state->isSummarizingMeetingID(), std::optional<QString>());
    }

    // The running indicator stays while any summary still runs.
    void overlappingSummaries_data()
    {
        QTest::addColumn<bool>("sameMeeting");
        QTest::newRow("same meeting twice") << true;
        QTest::newRow("two meetings") << false;
    }
    void overlappingSummaries()
    {
        QFETCH(bool, sameMeeting);
        ScriptedPeer::Reply slow(200, chatBody(QStringLiteral("{\"summary\":\"새 요약\"}")));
        slow.hold = true;
        m_peer->setReply(kChatPath, slow);
        auto state = makeState();
        state->loadDemoMeeting();
        state->loadDemoMeeting();
        // The newest meeting comes first, so index 1 is the one loaded first.
        const QString a = state->meetings()[1].id;
        const QString b = sameMeeting ? a : state->meetings()[0].id;

        state->generateAISummary(a);
        state->generateAISummary(b);
        // With two summaries running, the indicator names the one started last. Both requests then
        // reach the server, even when they are for the same meeting.
        QCOMPARE(state->isSummarizingMeetingID(), std::optional<QString>(b));
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->waiting(), 2, kLoadedWaitMs);

        m_peer->release(1);
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->waiting(), 1, kLoadedWaitMs);
        if (sameMeeting) {
            // Both answers would write the same text to the same meeting, so the summary cannot
            // tell one from two. The toast shows that the first has finished; loading the demo
            // leaves none.
            QTRY_VERIFY_WITH_TIMEOUT(state->toastMessage().has_value(), kLoadedWaitMs);
            QCOMPARE(state->isSummarizingMeetingID(), std::optional<QString>(a));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(state->meeting(a)->summary == QStringLiteral("새 요약")
                    || state->meeting(b)->summary == QStringLiteral("새 요약"),
                kLoadedWaitMs);
            // Which of the two requests is released first is not assumed. The meeting still
            // without the new text is the one running, so if b finishes first the indicator has to
            // go back to a.
            const QString stillRunning = state->meeting(a)->summary == QStringLiteral("새 요약") ? b : a;
            QCOMPARE(state->isSummarizingMeetingID(), std::optional<QString>(stillRunning));
        }

        m_peer->release(1);
        QTRY_COMPARE_WITH_TIMEOUT(state->isSummarizingMeetingID(), std::optional<QString>(), kLoadedWaitMs);
        QCOMPARE(state->meeting(a)->summary, QStringLiteral("새 요약"));
        QCOMPARE(state->meeting(b)->summary, QStringLiteral("새 요약"));
    }

    // A meeting deleted while its summary runs: the answer is dropped, the indicator cleared.
    void meetingDeletedWhileRunning()
    {
        ScriptedPeer::Reply slow(200, chatBody(QStringLiteral("{\"summary\":\"버려질 요약\"}")));
        slow.hold = true;
        m_peer->setReply(kChatPath, slow);
        auto state = makeState();
        state->loadDemoMeeting();
        const QString id = state->meetings().first().id;
        // Copied now, because the meeting is gone from the state by the time it is compared.
        const QString demoSummary = state->meetings().first().summary;

        state->generateAISummary(id);
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->waiting(), 1, kLoadedWaitMs);
        // Removed only once the server holds the request, so the answer arrives for an id that no
        // longer exists.
        AppStateTestAccess::removeMeeting(*state, id);
        m_peer->release();
        QTRY_COMPARE_WITH_TIMEOUT(state->isSummarizingMeetingID(), std::optional<QString>(), kLoadedWaitMs);
        QCOMPARE(state->toastMessage(), std::optional<QString>());
        // The removal used here does not save by itself, so the file still has the meeting and
        // would show the discarded text had it been written.
        const auto saved = savedMeeting(*state, id); // as the demo saved it, untouched since
        QVERIFY(saved);
        QCOMPARE(saved->summary, demoSummary);
    }

    void demoMeeting()
    {
        ManualClock clock;
        auto state = makeState();
        // Set before loading, so the later check shows that loading the demo does not switch the
        // space.
        state->setActiveSpace(WorkspaceSpace::models);
        state->loadDemoMeeting();
        // One second apart, the two loads get different creation times. The expected one hour
        // before now therefore fits only the second load, which must be first in the list.
        clock.advance(1000);
        state->loadDemoMeeting();

        QCOMPARE(state->meetings().size(), 2);
        const MeetingRecord &newer = state->meetings()[0];
        const MeetingRecord &older = state->meetings()[1];
        const QRegularExpression idShape(QStringLiteral("^demo-[0-9a-f]{8}$"));
        QVERIFY(idShape.match(newer.id).hasMatch());
        QVERIFY(idShape.match(older.id).hasMatch());
        QVERIFY(newer.id != older.id);
        QCOMPARE(state->selectedMeetingID(), std::optional<QString>(newer.id));
        QCOMPARE(state->activeSpace(), WorkspaceSpace::models);
        QCOMPARE(state->toastMessage(), std::optional<QString>());

        QCOMPARE(newer.createdAt, clock.now().addingSeconds(-3600));
        QCOMPARE(newer.duration, 1842.0);
        QCOMPARE(newer.audioFileName, QString());
        QCOMPARE(newer.status, MeetingStatus::done);
        QCOMPARE(newer.progress, 1.0);
        QCOMPARE(newer.language, QStringLiteral("ko"));
        QCOMPARE(newer.engineLabel, QStringLiteral("Talvik Cloud"));
        QCOMPARE(newer.speakers, (QStringList{"화자 1", "화자 2"}));
        QCOMPARE(newer.segments.size(), 3);
        QCOMPARE(newer.segments[1].start, 19.0);
        QCOMPARE(newer.segments[1].end, 36.0);
        QCOMPARE(newer.segments[1].speaker, QStringLiteral("화자 2"));
        // Segment ids are made anew for each load, so two demo meetings share none.
        QVERIFY(newer.segments[0].id != older.segments[0].id);
        QCOMPARE(newer.decisions.size(), 3);
        QCOMPARE(newer.decisions[2], QStringLiteral("서버 API 한도: 1회 최대 4시간, 일 8시간, 동시 1건"));
        QCOMPARE(newer.actionItems, (QStringList{"Model Hub 오픈소스 GGUF 원클릭 다운로드 검증",
                                                 "iPhone E2EE Sync 페어링 코드 연동 테스트"}));
        QCOMPARE(newer.bookmarks.size(), 1);
        QCOMPARE(newer.bookmarks[0].time, 19.0);
        QVERIFY(newer.bookmarks[0].privateOnly);
        QVERIFY(!newer.isFavorite);
        QCOMPARE(newer.source, QStringLiteral("mac"));

        // Nothing in it tells a Linux user about technology of another system.
        QStringList texts{newer.title, newer.summary};
        for (const auto &s : newer.segments)
            texts << s.text;
        texts << newer.decisions << newer.actionItems;
        for (const auto &t : texts) {
            QVERIFY2(!t.contains(QStringLiteral("macOS")) && !t.contains(QStringLiteral("ScreenCaptureKit")),
                     qPrintable(t));
        }

        const auto saved = savedMeeting(*state, newer.id);
        QVERIFY(saved);
        // Compares the whole record, so a field lost or altered by encoding and decoding would
        // fail here even if no check above names it.
        QCOMPARE(*saved, newer);
        QVERIFY(savedMeeting(*state, older.id));
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included below it.
QTEST_MAIN(LlmSummaryTest)
#include "tst_llm_summary.moc"
