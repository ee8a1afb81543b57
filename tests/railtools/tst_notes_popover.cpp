// The notes popover against a loopback chat-completions peer, the real
// keyring and the real calendar service: the request a question sends, what
// each kind of reply gives (and what a screen reader hears of it), the
// newest question winning, reminders, the sample meeting and "전체 창".

#include "../calendar/CalendarFixture.h"
#include "support/Announcements.h"
#include "support/RecordFixtures.h"
#include "support/ScriptedPeer.h"
#include "RailToolsFixtures.h"
#include "support/TestSupport.h"
#include "support/ToolTips.h"

#include "app/AppState.h"
#include "core/Json.h"
#include "core/RecordJson.h"
#include "platform/KeychainStore.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/FlatButton.h"
#include "ui/rail/NotesPopoverContent.h"
#include "ui/rail/RailContentParts.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/TalvikMacApp.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

// Tests the notes popover through its own widgets and compares what reaches the peer with what the
// view shows. Fixture writes the meetings into a temporary home, starts the peer, builds the app
// on top of both, selects the first meeting and then creates the view. Time-outs run on a manual
// clock that a test advances itself, while replies arrive through the real event loop, which is
// why many checks wait. The key in the keyring is the one state that lives outside a fixture, so
// it is erased around the tests that could be affected by it.
const QByteArray kPath = "/v1/chat/completions";
// Answers the view words itself. The table in replies_data() expects them whole, so a change of
// wording in the popover has to be made here too.
const QString kOffline = QStringLiteral("로컬 LLM(Ollama)이 오프라인이며 일치하는 발언을 찾지 못했습니다.");
const QString kSecurity = QStringLiteral("보안상 HTTPS 또는 로컬(127.0.0.1/localhost) LLM 주소만 허용됩니다.");

// 75 segments, one every 50 s; the last starts at 1:02:05 and alone says "Zebra".
MeetingRecord longMeeting()
{
    MeetingRecord m;
    m.id = QStringLiteral("m-long");
    m.title = QStringLiteral("분기 계획 회의");
    m.createdAt = Date::fromUnixSeconds(1765000000.0);
    m.status = MeetingStatus::done;
    m.summary = QStringLiteral("분기 목표를 정했습니다.");
    m.decisions = {QStringLiteral("다음 분기에 출시한다")};
    // The unusual prefix makes the reminder easy to tell from other entries when the calendar test
    // looks it up by title.
    m.actionItems = {QStringLiteral("notes-reminder 예산안 공유")};
    // Starts run from 0 to 3650 s, the numbers in the text from 1 to 74, and speakers alternate.
    // Each of these lines contains "일정 검토", so a search for it has far more matches than the
    // popover lists.
    for (int i = 0; i < 74; ++i)
        m.segments.edit() << RecordFixtures::segment(i * 50.0, i * 50.0 + 40, i % 2 ? QStringLiteral("박서준") : QStringLiteral("김민지"),
                                              QStringLiteral("발언 %1 일정 검토").arg(i + 1));
    // 3725 s is 1 h 2 min 5 s, past the hour, so its time is written 1:02:05 where the earlier
    // ones have only minutes and seconds.
    m.segments.edit() << RecordFixtures::segment(3725, 3740, QStringLiteral("이도윤"), QStringLiteral("Zebra 출시는 다음 주입니다."));
    return m;
}

void writeStore(const QString &dir, const QList<MeetingRecord> &meetings)
{
    QDir().mkpath(dir);
    QFile f(dir + QStringLiteral("/meetings.json"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The file is closed as the function returns, so the whole list is on disk before an AppState
    // is created.
    f.write(*RecordJson::encodeList(meetings));
}

QByteArray chatReply(const QByteArray &contentJson)
{
    // The argument is inserted as raw JSON. A text must bring its own quotes, "\"답\"", while a
    // bare 42 makes the content a number, which one row of replies_data() uses.
    return "{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":" + contentJson + "}}]}";
}

// Stores the key, or erases it when the value is empty, and blocks until the keyring has answered.
// The optional tells an answer of false from none yet; the caller gets false for a failure and for
// a wait that ran out.
bool writeKey(const QString &value)
{
    QObject ctx;
    std::optional<bool> ok;
    if (value.isEmpty())
        KeychainStore::erase(QString::fromLatin1(VoiceTranslatorEngine::kLlmKeyAccount), &ctx, [&](bool r) { ok = r; });
    else
        KeychainStore::write(value, QString::fromLatin1(VoiceTranslatorEngine::kLlmKeyAccount), &ctx,
                             [&](bool r) { ok = r; });
    QTest::qWaitFor([&] { return ok.has_value(); }, kLoadedWaitMs);
    return ok.value_or(false);
}

// The order of the members matters. The home, clock and peer are made before the app and outlive
// it, and the view, which works on a raw pointer to the app, is destroyed first.
struct Fixture {
    TempHome home;
    ManualClock clock;
    ScriptedPeer peer;
    std::unique_ptr<AppState> app;
    std::unique_ptr<NotesPopoverContent> view;
    int openedMainWindow = 0;

    explicit Fixture(const QList<MeetingRecord> &meetings = {longMeeting()})
    {
        // Has to come before the AppState below, which is to find these meetings when it starts.
        writeStore(home.appSupportDir(), meetings);
        peer.route("POST", kPath);
        // Stops the whole program, since without a peer the tests would only run into their
        // time-outs.
        if (!peer.start())
            qFatal("peer did not start");
        app = std::make_unique<AppState>();
        RailToolsFixtures::waitForEngineStart(app.get());
        app->translator()->setLlmEndpoint(peer.baseUrl() + QString::fromLatin1(kPath));
        app->translator()->setLlmModel(QStringLiteral("test-model"));
        // The empty-state test passes no meetings, and first() must not be called on an empty
        // list.
        if (!meetings.isEmpty())
            app->setSelectedMeetingID(meetings.first().id);
        // The callback captures this, so a fixture has to stay where it was built; the tests keep
        // it as a local variable.
        view = std::make_unique<NotesPopoverContent>(app.get(), [this] { ++openedMainWindow; });
        view->setFixedWidth(462);
        view->show();
    }
    // Tab 0 is the memo, 1 the transcript and 2 the questions.
    void openQuestions() { view->findChild<SegmentedControl *>()->setCurrent(2); }
    QLineEdit *field() const { return view->findChild<QLineEdit *>(); }
    // Finds shown buttons only. Null therefore also means hidden, and tests use that to check that
    // a button is gone.
    FlatButton *button(const QString &name) const { return RailToolsFixtures::named<FlatButton>(view.get(), name); }
    // Goes by the accessible description and ignores visibility, so the label can be examined as
    // well when an empty answer keeps it hidden.
    QLabel *answerLabel() const
    {
        for (QLabel *l : view->findChildren<QLabel *>())
            if (l->accessibleDescription() == QStringLiteral("답변"))
                return l;
        return nullptr;
    }
    // Replaces the text and submits it with Return, the keyboard's way; the button's own click is
    // used in askButtonState().
    void ask(const QString &q)
    {
        field()->setText(q);
        QTest::keyClick(field(), Qt::Key_Return);
    }
};

} // namespace

// Each test builds its own home and app, so meetings, selection and clock start afresh every time.
class TestNotesPopover : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void requestCarriesPromptAndKey_data();
    void requestCarriesPromptAndKey();
    void replies_data();
    void replies();
    void newestQuestionStands();
    void askButtonState();
    void tabsShowTheSelectedMeeting();
    void longTitleEndsInEllipsisWithAPlainToolTip();
    void reminderReachesTheCalendar();
    void sampleMeetingFromTheEmptyState();
    void fullWindow();
};

void TestNotesPopover::initTestCase()
{
    // A key left in the keyring would add an Authorization header to the requests. If this fails,
    // Qt Test does not go on to the tests.
    QVERIFY(writeKey(QString()));
}

void TestNotesPopover::cleanupTestCase()
{
    // Also removes the key when the keyed row failed before reaching its own erase.
    writeKey(QString());
}

void TestNotesPopover::requestCarriesPromptAndKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("no key") << QString();
    QTest::newRow("key in the keyring") << QStringLiteral("llm-key-123");
}

void TestNotesPopover::requestCarriesPromptAndKey()
{
    QFETCH(QString, key);
    // Written before the app exists, so the key is in the keyring from its start on.
    QVERIFY(writeKey(key));
    Fixture f;
    f.peer.setReply(kPath, ScriptedPeer::Reply(200, chatReply("\"답\"")));
    f.openQuestions();
    // The spaces in front and the tab behind are there on purpose: the field must keep them, while
    // the message sent has to arrive without them.
    f.ask(QStringLiteral("  일정 어떻게 되나요?\t"));
    QTRY_COMPARE_WITH_TIMEOUT(f.view->answer(), QStringLiteral("답"), kLoadedWaitMs);
    QCOMPARE(f.field()->text(), QStringLiteral("  일정 어떻게 되나요?\t")); // the field keeps what was typed

    // One question makes exactly one request, so first() below is the one meant.
    QCOMPARE(f.peer.hitCount(), 1);
    const ScriptedPeer::Hit hit = f.peer.hits().first();
    QCOMPARE(hit.method, QByteArray("POST"));
    QCOMPARE(hit.contentType, QByteArray("application/json"));
    QCOMPARE(hit.authorization, key.isEmpty() ? QByteArray() : QByteArray("Bearer llm-key-123"));

    const QJsonObject body = QJsonDocument::fromJson(hit.body).object();
    QCOMPARE(body.value("model").toString(), QStringLiteral("test-model"));
    QCOMPARE(body.value("temperature").toDouble(), 0.2);
    const QJsonArray messages = body.value("messages").toArray();
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0)["role"].toString(), QStringLiteral("system"));
    const QString system = messages.at(0)["content"].toString();
    const QString prompt = QStringLiteral("Answer in concise Korean using ONLY the meeting transcript below. Cite "
                                          "timestamps like [00:19].\n\n");
    // Checks the expected text itself: 95 characters and two line breaks, all ASCII, make 97
    // bytes. An accidental edit of the literal fails here and not as a puzzling mismatch below.
    QCOMPARE(prompt.toUtf8().size(), 97);
    QVERIFY(system.startsWith(prompt));
    const QStringList lines = system.mid(prompt.size()).split(QLatin1Char('\n'));
    // Only the first 60 of the 75 segments are sent. The last of them has index 59 and starts at
    // 59 * 50 = 2950 s, which is 49:10, and its odd index gives it to 박서준.
    QCOMPARE(lines.size(), 60);
    QCOMPARE(lines.first(), QStringLiteral("[00:00 김민지] 발언 1 일정 검토"));
    QCOMPARE(lines.last(), QStringLiteral("[49:10 박서준] 발언 60 일정 검토"));
    QCOMPARE(messages.at(1)["role"].toString(), QStringLiteral("user"));
    QCOMPARE(messages.at(1)["content"].toString(), QStringLiteral("일정 어떻게 되나요?"));
    // The next row and the other tests expect an empty keyring.
    QVERIFY(writeKey(QString()));
}

void TestNotesPopover::replies_data()
{
    QTest::addColumn<QString>("kind"); // "reply", "refused", "timeout" or "unsafe"
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("answer");

    // What the search of the transcript gives when the model has no usable reply. The question is
    // in lower case and the line is segment 75, so the search ignores case and reaches beyond the
    // 60 segments sent to the model.
    const QString zebra = QStringLiteral("[1:02:05] 이도윤: Zebra 출시는 다음 주입니다.");
    QTest::newRow("200 text") << "reply" << 200 << chatReply("\"  금요일 배포입니다. [00:19]\\n\"") << "zebra"
                              << QStringLiteral("금요일 배포입니다. [00:19]");
    // A blank text is still a valid reply. It is trimmed to nothing and does not fall back to the
    // search, although "zebra" would have a match.
    QTest::newRow("200 white space: no card, no search")
        << "reply" << 200 << chatReply("\" \\n\\t \"") << "zebra" << QString();
    // The body is a well-formed reply, so it is the status alone that leads to the search.
    QTest::newRow("500") << "reply" << 500 << chatReply("\"x\"") << "zebra" << zebra;
    QTest::newRow("not JSON") << "reply" << 200 << QByteArray("<html>busy</html>") << "zebra" << zebra;
    QTest::newRow("empty choices") << "reply" << 200 << QByteArray("{\"choices\":[]}") << "zebra" << zebra;
    QTest::newRow("numeric content") << "reply" << 200 << chatReply("42") << "zebra" << zebra;
    QTest::newRow("refused connection") << "refused" << 0 << QByteArray() << "zebra" << zebra;
    // The peer holds this reply until the test is over, so "late" must never be shown.
    QTest::newRow("time-out") << "timeout" << 200 << chatReply("\"late\"") << "zebra" << zebra;
    // 74 segments match. The first three in transcript order are listed, one on each line.
    QTest::newRow("first three matches") << "reply" << 503 << QByteArray() << "일정 검토"
                                         << QStringLiteral("[00:00] 김민지: 발언 1 일정 검토\n"
                                                           "[00:50] 박서준: 발언 2 일정 검토\n"
                                                           "[01:40] 김민지: 발언 3 일정 검토");
    // No match: an unreachable server is offline; one that answered with an
    // error is named as such.
    QTest::newRow("no match, no server") << "refused" << 0 << QByteArray() << "없는 단어" << kOffline;
    QTest::newRow("no match, 500")
        << "reply" << 500 << QByteArray() << "없는 단어"
        << QStringLiteral("언어 모델 서버가 오류로 답했고(서버 내부 오류 · HTTP 500) 일치하는 발언을 찾지 못했습니다.");
    // The answer names the cause along with the status, so a missing model reads differently from
    // the server error in the row above.
    QTest::newRow("no match, model not installed")
        << "reply" << 404 << QByteArray("{\"error\":\"model \\\"qwen3:8b\\\" not found, try pulling it first\"}")
        << "없는 단어"
        << QStringLiteral("언어 모델 서버가 오류로 답했고(모델을 찾지 못함 · HTTP 404) 일치하는 발언을 찾지 못했습니다.");
    // The transcript does contain a match, but a refused address gives the notice in place of
    // search results.
    QTest::newRow("http off loopback") << "unsafe" << 200 << chatReply("\"x\"") << "zebra" << kSecurity;
}

void TestNotesPopover::replies()
{
    QFETCH(QString, kind);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, question);
    QFETCH(QString, answer);

    Fixture f;
    ScriptedPeer::Reply reply(status, body);
    // A held reply leaves the request open at the peer until release() is called.
    reply.hold = kind == QLatin1String("timeout");
    f.peer.setReply(kPath, reply);
    if (kind == QLatin1String("refused")) {
        // Read while the peer still runs. Once it has stopped, nothing listens on that port and a
        // connection to it is refused.
        const int port = f.peer.port();
        f.peer.stop();
        f.app->translator()->setLlmEndpoint(QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(port));
    } else if (kind == QLatin1String("unsafe")) {
        f.app->translator()->setLlmEndpoint(QStringLiteral("http://example.com/v1/chat/completions"));
    }
    f.openQuestions();
    // Starts before the question, so that what is said as the answer arrives is recorded.
    Announcements::listen();
    f.ask(question);
    // Checked directly after the key press, for each row. Even an address that is refused without
    // a request has to report its answer later, through the event loop.
    QVERIFY(f.view->asking());
    QCOMPARE(f.button(QStringLiteral("질문"))->text(), QStringLiteral("..."));
    if (kind == QLatin1String("timeout")) {
        // The clock moves only after the request has reached the peer, so the row covers a server
        // that accepted the question and stayed silent, not one that was never asked.
        QTRY_COMPARE_WITH_TIMEOUT(f.peer.waiting(), 1, kLoadedWaitMs);
        f.clock.advance(NotesPopoverContent::kAskTimeoutMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!f.view->asking(), kLoadedWaitMs);
    QCOMPARE(f.view->answer(), answer);
    QCOMPARE(f.answerLabel()->text(), answer);
    QCOMPARE(f.answerLabel()->isVisibleTo(f.view.get()), !answer.isEmpty());
    // A screen reader hears the answer once as it arrives, and Tab reaches it.
    QCOMPARE(Announcements::said(), answer.isEmpty() ? QStringList() : QStringList{answer});
    QVERIFY(f.answerLabel()->focusPolicy() & Qt::TabFocus);
    QCOMPARE(f.button(QStringLiteral("질문"))->text(), QStringLiteral("질문"));
    if (kind == QLatin1String("unsafe"))
        QCOMPARE(f.peer.hitCount(), 0);
    if (kind == QLatin1String("timeout"))
        f.peer.release();
}

void TestNotesPopover::newestQuestionStands()
{
    Fixture f;
    f.openQuestions();

    // The earlier question ends first (its time runs out) while the newer one
    // still runs: nothing lands and the button keeps waiting.
    ScriptedPeer::Reply held(200, chatReply("\"첫 질문의 답\""));
    // With both replies held, the test alone decides which question ends first.
    held.hold = true;
    f.peer.setReply(kPath, held);
    f.ask(QStringLiteral("첫 질문"));
    QTRY_COMPARE_WITH_TIMEOUT(f.peer.waiting(), 1, kLoadedWaitMs);
    // Sets the two questions 1000 ms apart on the manual clock, so their time-outs fall at
    // different moments.
    f.clock.advance(1000);
    held.body = chatReply("\"둘째 질문의 답\"");
    f.peer.setReply(kPath, held);
    f.ask(QStringLiteral("둘째 질문"));
    QTRY_COMPARE_WITH_TIMEOUT(f.peer.waiting(), 2, kLoadedWaitMs);
    // The first question is now exactly kAskTimeoutMs old and runs out; the second is 1000 ms
    // younger and still has that long left.
    f.clock.advance(NotesPopoverContent::kAskTimeoutMs - 1000);
    // That nothing happens cannot be waited for as a condition, so the event loop gets a little
    // real time in which a wrongly accepted result would show.
    QTest::qWait(100);
    QVERIFY(f.view->asking());
    QCOMPARE(f.view->answer(), QString());
    f.peer.release(2);
    QTRY_VERIFY_WITH_TIMEOUT(!f.view->asking(), kLoadedWaitMs);
    QCOMPARE(f.view->answer(), QStringLiteral("둘째 질문의 답"));

    // The earlier question ends last: the newer answer stays.
    held.body = chatReply("\"셋째 질문의 답\"");
    f.peer.setReply(kPath, held);
    f.ask(QStringLiteral("셋째 질문"));
    QTRY_COMPARE_WITH_TIMEOUT(f.peer.waiting(), 1, kLoadedWaitMs);
    // Changed only once the third question is waiting at the peer. That one keeps its held reply,
    // and the fourth is answered at once.
    f.peer.setReply(kPath, ScriptedPeer::Reply(200, chatReply("\"넷째 질문의 답\"")));
    f.ask(QStringLiteral("넷째 질문"));
    QTRY_COMPARE_WITH_TIMEOUT(f.view->answer(), QStringLiteral("넷째 질문의 답"), kLoadedWaitMs);
    QVERIFY(!f.view->asking());
    f.peer.release();
    // First the peer lets the old reply go, then the pause gives it time to reach the view, where
    // it must not replace the newer answer.
    QTRY_COMPARE_WITH_TIMEOUT(f.peer.waiting(), 0, kLoadedWaitMs);
    QTest::qWait(200);
    QCOMPARE(f.view->answer(), QStringLiteral("넷째 질문의 답"));
}

void TestNotesPopover::askButtonState()
{
    Fixture f;
    f.openQuestions();
    FlatButton *ask = f.button(QStringLiteral("질문"));
    QVERIFY(!ask->isEnabled());
    // U+3000 is the full-width space that East Asian input methods type; it counts as blank like a
    // space or a tab.
    f.field()->setText(QStringLiteral(" \t\u3000"));
    QVERIFY(!ask->isEnabled());
    // Return must obey the same rule as the disabled button and not ask by another way.
    QTest::keyClick(f.field(), Qt::Key_Return);
    QVERIFY(!f.view->asking());
    // Line breaks only: enabled, and asking does nothing.
    f.field()->setText(QStringLiteral("\n"));
    QVERIFY(ask->isEnabled());
    ask->click();
    QVERIFY(!f.view->asking());
    QCOMPARE(f.peer.hitCount(), 0);
}

void TestNotesPopover::tabsShowTheSelectedMeeting()
{
    MeetingRecord bare = longMeeting();
    bare.id = QStringLiteral("m-bare");
    bare.title = QStringLiteral("요약만 있는 회의");
    bare.decisions.clear();
    bare.actionItems.clear();
    bare.segments.edit().resize(41);
    Fixture f({longMeeting(), bare});
    // Collects the texts anew at each call, from the labels of the tab on show, so it follows
    // every change of tab or meeting.
    auto visibleTexts = [&] {
        QStringList out;
        for (QLabel *l : f.view->findChildren<QLabel *>())
            if (l->isVisibleTo(f.view.get()))
                out << l->text();
        return out;
    };
    QVERIFY(visibleTexts().contains(QStringLiteral("분기 계획 회의")));
    QVERIFY(visibleTexts().contains(QStringLiteral("· 다음 분기에 출시한다")));
    QVERIFY(f.button(QStringLiteral("미리 알림")));

    // The question survives a change of meeting; the tabs follow the selection.
    f.openQuestions();
    f.field()->setText(QStringLiteral("남은 질문"));
    f.app->setSelectedMeetingID(bare.id);
    QVERIFY(visibleTexts().contains(QStringLiteral("요약만 있는 회의")));
    QCOMPARE(f.field()->text(), QStringLiteral("남은 질문"));
    f.view->findChild<SegmentedControl *>()->setCurrent(0);
    QVERIFY(visibleTexts().contains(QStringLiteral("요약")));
    // A meeting without decisions or action items gets no empty section: the heading is missing,
    // and so is the reminder button.
    QVERIFY(!visibleTexts().contains(QStringLiteral("결정 사항")));
    QVERIFY(!f.button(QStringLiteral("미리 알림")));

    f.view->findChild<SegmentedControl *>()->setCurrent(1);
    int cards = 0;
    // Counts shown cards only, as the bool adds 0 or 1; hidden ones may still be among the
    // children.
    for (QWidget *w : f.view->findChildren<QWidget *>(QStringLiteral("transcriptCard")))
        cards += w->isVisibleTo(f.view.get());
    QCOMPARE(cards, 40);
    QVERIFY(visibleTexts().contains(QStringLiteral("발언 40 일정 검토")));
    QVERIFY(!visibleTexts().contains(QStringLiteral("발언 41 일정 검토")));
}

void TestNotesPopover::longTitleEndsInEllipsisWithAPlainToolTip()
{
    MeetingRecord m = longMeeting();
    // The tags belong to the title and have to appear as typed, in the label and in the tooltip,
    // instead of turning the x bold.
    m.title = QStringLiteral("<b>x</b> 2026 하반기 제품 로드맵과 파트너 연동 일정, 출시 전 보안 점검 범위를 정하는 회의");
    Fixture f({m});
    QLabel *title = nullptr;
    // Matched by its beginning, because the label holds the shortened text and not the full title.
    for (QLabel *l : f.view->findChildren<QLabel *>())
        if (l->isVisibleTo(f.view.get()) && l->text().startsWith(QStringLiteral("<b>x</b> 2026")))
            title = l;
    QVERIFY(title);
    // Cut between letters, never through one, and said to be cut.
    QVERIFY2(title->text().endsWith(QStringLiteral("…")), qPrintable(title->text()));
    QVERIFY(QFontMetrics(title->font()).horizontalAdvance(title->text()) <= title->contentsRect().width());
    QCOMPARE(ToolTips::shown(title), std::optional(m.title));
    // Tab reaches the title, which a screen reader reads whole.
    QVERIFY(title->focusPolicy() & Qt::TabFocus);
    QCOMPARE(QAccessible::queryAccessibleInterface(title)->text(QAccessible::Name), m.title);

    // Wide enough again, the whole title shows.
    f.view->setFixedWidth(1400);
    // The title is fitted again when the new width reaches the label, which may take a pass of the
    // event loop.
    QTRY_COMPARE_WITH_TIMEOUT(title->text(), m.title, kLoadedWaitMs);
}

void TestNotesPopover::reminderReachesTheCalendar()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("needs the session bus with the calendar service");
    Fixture f;
    const QString title = QStringLiteral("notes-reminder 예산안 공유");
    f.button(QStringLiteral("미리 알림"))->click();
    // The toast comes when the registration has ended, so the calendar is searched only after it.
    QTRY_VERIFY_WITH_TIMEOUT(f.app->toastMessage().has_value(), kLoadedWaitMs);
    QCOMPARE(*f.app->toastMessage(), QStringLiteral("미리알림에 등록했습니다."));
    const auto item = CalendarFixture::waitFor(true, title);
    QVERIFY2(item, qPrintable(CalendarFixture::missReport()));
    QCOMPARE(item->description, QStringLiteral("Talvik 회의: 분기 계획 회의"));
    // The calendar service is a real one outside the temporary home, so the entry would stay and
    // could be found by the next run.
    CalendarFixture::remove(true, {item->uid});
}

void TestNotesPopover::sampleMeetingFromTheEmptyState()
{
    // The empty list is spelled out, since a fixture without an argument stores the long meeting.
    Fixture f(QList<MeetingRecord>{});
    QVERIFY(!f.app->selectedMeeting());
    FlatButton *sample = f.button(QStringLiteral("샘플 회의 불러오기"));
    QVERIFY(sample);
    sample->click();
    // The sample arrives after the click has returned, hence the wait for a selection.
    QTRY_VERIFY_WITH_TIMEOUT(f.app->selectedMeeting().has_value(), kLoadedWaitMs);
    QVERIFY(!f.button(QStringLiteral("샘플 회의 불러오기")));
    bool titled = false;
    // Compares with the title of the selected meeting, whatever the sample is called.
    for (QLabel *l : f.view->findChildren<QLabel *>())
        titled |= l->isVisibleTo(f.view.get()) && l->text() == f.app->selectedMeeting()->title;
    QVERIFY(titled);
}

void TestNotesPopover::fullWindow()
{
    // Built by hand and not with Fixture, because the view's callback has to reach a real shell.
    // The view comes last and is destroyed first, as it refers to both the app and the shell.
    TempHome home;
    writeStore(home.appSupportDir(), {longMeeting()});
    AppState app;
    RailToolsFixtures::waitForEngineStart(&app);
    app.setSelectedMeetingID(QStringLiteral("m-long"));
    TalvikMacApp shell(&app, TalvikMacApp::Options{false, false});
    NotesPopoverContent view(&app, [&] { shell.bringMainWindowForward(); });
    // Starts in another space, so that the change to the meetings can only come from the click.
    app.setActiveSpace(WorkspaceSpace::people);

    // No main window yet: one is made, showing the meetings.
    QCOMPARE(shell.mainWindows().size(), 0);
    FlatButton *full = nullptr;
    for (FlatButton *b : view.findChildren<FlatButton *>())
        if (b->accessibleName() == QStringLiteral("전체 창"))
            full = b;
    QVERIFY(full);
    full->click();
    QCOMPARE(app.activeSpace(), WorkspaceSpace::meetings);
    QCOMPARE(shell.mainWindows().size(), 1);

    // With one: it is the one brought forward.
    app.setActiveSpace(WorkspaceSpace::people);
    // The first click left the app in the meetings, so the space was set back before this one. A
    // count that stays at 1 shows that the window was reused.
    full->click();
    QCOMPARE(app.activeSpace(), WorkspaceSpace::meetings);
    QCOMPARE(shell.mainWindows().size(), 1);
    QVERIFY(shell.mainWindows().first()->isVisible());
}

QTEST_MAIN(TestNotesPopover)
#include "tst_notes_popover.moc"
