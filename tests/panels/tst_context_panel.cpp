// The context-draft panel's view against a loopback chat-completions peer:
// what is sent, which answer or share text is shown, and the copy.

#include "shell/ShellFixtures.h"
#include "support/ScriptedPeer.h"
#include "support/TestSupport.h"
#include "support/ToolTips.h"

#include "app/AppState.h"
#include "core/Graphemes.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/panels/GlobalContextAssistantView.h"
#include "ui/panels/PanelWidgets.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTest>
#include <QTextBoundaryFinder>

namespace {

// The usual route, which startWith() makes the engine's endpoint.
const QByteArray kChatPath = "/v1/chat/completions";
// A second route on the same peer. Replies are set per path, so two drafts running at once can get
// different answers, one held and one immediate.
const QByteArray kSlowPath = "/v2/chat";
const QString kSetupHint =
    QStringLiteral("로컬 LLM(Ollama) 또는 BYOK LLM 엔드포인트를 설정하면 자유로운 문맥 생성을 사용할 수 있습니다.");

// Empty content still gives a well-formed reply, which lets replies_data() tell an empty answer
// from a malformed body.
QByteArray chatBody(const QString &content)
{
    QJsonObject message{{"role", "assistant"}, {"content", content}};
    QJsonObject choice{{"index", 0}, {"message", message}, {"finish_reason", "stop"}};
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

// A body that is not a JSON object comes back as an empty object.
QJsonObject requestBody(const ScriptedPeer::Hit &hit)
{
    return QJsonDocument::fromJson(hit.body).object();
}

// Counts the steps from boundary to boundary. The start of the string is not counted, so an empty
// string gives 0, and a flag made of two regional indicators, four UTF-16 units, counts once.
int graphemeCount(const QString &s)
{
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    int n = 0;
    while (f.toNextBoundary() != -1)
        ++n;
    return n;
}

// Only the title and the three summary parts vary between tests; the rest of the meeting is the
// same each time. Parts left out stay empty, which is what makes fallbackSummary() skip their
// sections.
MeetingRecord meeting(const QString &title, const QString &summary = {}, const QStringList &decisions = {},
                      const QStringList &actions = {})
{
    MeetingRecord m = ShellFixtures::meeting(title, 600, {QStringLiteral("첫 발언입니다.")});
    m.summary = summary;
    m.decisions = decisions;
    m.actionItems = actions;
    return m;
}

} // namespace

// Tests the view from its request field to its labels. A test that needs the view calls
// startWith() first, which builds a temporary home, a loopback peer, an app state that talks to it
// and the view on top. The test then scripts the peer's reply, drafts, and checks both what the
// peer received and what the view shows. cleanup() takes it all down after each test and each data
// row. Until startWith() has run the pointers are null, so the helpers can be used only after it.
class ContextPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<ScriptedPeer> m_peer;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<GlobalContextAssistantView> m_view;

    // Each step rests on the one before: the meetings are on disk before AppState is built, the
    // peer runs before its URL is used, and the view takes the finished state. An empty list
    // writes no store, which gives the state without meetings.
    void startWith(const QList<MeetingRecord> &meetings)
    {
        m_home = std::make_unique<TempHome>();
        if (!meetings.isEmpty())
            QVERIFY(ShellFixtures::writeStore(m_home->appSupportDir(), meetings));
        m_peer = std::make_unique<ScriptedPeer>();
        m_peer->route("POST", kChatPath);
        m_peer->route("POST", kSlowPath);
        QVERIFY(m_peer->start());
        m_state = std::make_unique<AppState>();
        m_state->translator()->setLlmEndpoint(m_peer->baseUrl() + QString::fromLatin1(kChatPath));
        m_view = std::make_unique<GlobalContextAssistantView>(m_state.get());
    }
    void type(const QString &text) { m_view->requestField()->lineEdit()->setText(text); }
    // Drafts `request` and waits for the outcome.
    void draft(const QString &request)
    {
        type(request);
        m_view->runDraft();
        // This relies on generating() being true by the time runDraft() returns, as
        // theNewestDraftWins() checks; otherwise the wait would pass at once.
        QTRY_VERIFY_WITH_TIMEOUT(!m_view->generating(), kLoadedWaitMs);
    }
    // These lookups go by object name and give null when no child has it, so the names must stay
    // the same as in the view.
    QLabel *resultLabel() const { return m_view->findChild<QLabel *>(QStringLiteral("contextPanel.result")); }
    QWidget *copyButton() const { return m_view->findChild<QWidget *>(QStringLiteral("contextPanel.copy")); }
    QWidget *generateButton() const { return m_view->findChild<QWidget *>(QStringLiteral("contextPanel.generate")); }

private Q_SLOTS:
    // Qt Test runs this after each test function and data row, also after a failed one. The order
    // is the reverse of startWith(): the view holds a plain pointer to the state, so it goes
    // first, and the home goes last, after all that was started in it.
    void cleanup()
    {
        m_view.reset();
        m_state.reset();
        m_peer.reset();
        m_home.reset();
    }

    // The exact messages, with the meeting's Markdown cut at 4000
    // user-perceived characters over Hangul and emoji.
    void sendsTheRequestWithTheCutContext()
    {
        // To a reader each line has 11 characters plus the digits of its number, so the 600 lines
        // hold 10 × 12 + 90 × 13 + 500 × 14 = 8290. In UTF-16 units a line is 21 plus the digits,
        // because the family emoji takes 8 and the flag 4. A cut made by QString length would
        // therefore land elsewhere and fail the count below.
        QStringList lines;
        for (int i = 0; i < 600; ++i)
            lines << QStringLiteral("한국어 발언 👩‍👩‍👧 %1 🇰🇷").arg(i);
        MeetingRecord m = ShellFixtures::meeting(QStringLiteral("긴 회의"), 3600, lines);
        startWith({m});
        m_peer->setReply(kChatPath, ScriptedPeer::Reply(200, chatBody(QStringLiteral("초안입니다."))));

        // The blanks around the request must not be sent: the tail expected below holds it
        // trimmed.
        draft(QStringLiteral("  결정사항 정리해 줘 \n"));
        QCOMPARE(m_view->result(), QStringLiteral("초안입니다."));
        QCOMPARE(m_peer->hitCount(), 1);
        const QJsonObject body = requestBody(m_peer->hits().first());
        // No model was chosen in this test, so this is the default one.
        QCOMPARE(body.value("model").toString(), QStringLiteral("qwen3:8b"));
        QCOMPARE(body.value("temperature").toDouble(), 0.2);
        const QJsonArray messages = body.value("messages").toArray();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0].toObject().value("content").toString(), GlobalContextAssistantView::systemPrompt());

        // The expected context comes from the same export of the stored meeting, so the test does
        // not depend on the Markdown's layout.
        const QString markdown = AppState::exportMarkdown(m_state->meetings().first());
        // Makes sure there is something to cut; with a shorter text the checks below would say
        // nothing about the limit.
        QVERIFY(graphemeCount(markdown) > 4000);
        const QString sent = messages[1].toObject().value("content").toString();
        const QString head = QStringLiteral("회의록:\n");
        const QString tail = QStringLiteral("\n\n요청:\n결정사항 정리해 줘");
        QVERIFY(sent.startsWith(head));
        QVERIFY(sent.endsWith(tail));
        // With the head and tail checked, what lies between them is the context alone.
        const QString context = sent.mid(head.size(), sent.size() - head.size() - tail.size());
        QVERIFY(markdown.startsWith(context));
        QCOMPARE(graphemeCount(context), 4000);
        // The cut falls between two characters: the next one starts a new cluster.
        QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, markdown);
        // The position is in UTF-16 units, as size() gives it, and so is larger than 4000 here.
        f.setPosition(context.size());
        QVERIFY(f.isAtBoundary());
    }

    // Without a meeting the request is still sent, with a placeholder where the minutes would be.
    // When the server then fails there is nothing to build a share text from, so the setup hint is
    // shown.
    void withoutMeetingsTheSetupHintFollowsAFailure()
    {
        startWith({});
        m_peer->setReply(kChatPath, ScriptedPeer::Reply(500, "{}"));
        draft(QStringLiteral("요약해 줘"));
        QCOMPARE(m_peer->hitCount(), 1);
        const QString sent = requestBody(m_peer->hits().first())["messages"].toArray()[1].toObject()["content"].toString();
        QCOMPARE(sent, QStringLiteral("회의록:\n(선택된 회의록 없음)\n\n요청:\n요약해 줘"));
        QCOMPARE(m_view->result(), kSetupHint);
    }

    // The share text opens with the title line, followed by summary, decisions and actions in that
    // order, with a blank line before each section. An empty part takes its heading with it, so
    // the title-only row ends right after the opening line.
    void fallbackTexts_data()
    {
        QTest::addColumn<bool>("hasMeeting");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QStringList>("decisions");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("expected");

        QTest::newRow("no meeting") << false << QString() << QStringList() << QStringList() << kSetupHint;
        QTest::newRow("title only") << true << QString() << QStringList() << QStringList()
                                    << QStringLiteral("[주간 회의] 회의 공유드립니다.");
        QTest::newRow("summary only") << true << QStringLiteral("출시를 한 주 미룹니다.") << QStringList() << QStringList()
                                      << QStringLiteral("[주간 회의] 회의 공유드립니다.\n\n요약:\n출시를 한 주 미룹니다.");
        QTest::newRow("decisions and actions")
            << true << QString() << QStringList{QStringLiteral("베타 연장"), QStringLiteral("가격 유지")}
            << QStringList{QStringLiteral("공지 작성")}
            << QStringLiteral("[주간 회의] 회의 공유드립니다.\n\n결정 사항:\n- 베타 연장\n- 가격 유지\n\n후속 할 일:\n- 공지 작성");
        QTest::newRow("everything") << true << QStringLiteral("요약") << QStringList{QStringLiteral("결정")}
                                    << QStringList{QStringLiteral("할 일")}
                                    << QStringLiteral("[주간 회의] 회의 공유드립니다.\n\n요약:\n요약\n\n결정 사항:\n- 결정\n\n후속 할 일:\n- 할 일");
    }
    // fallbackSummary() is static and takes the meeting as its argument, so this test needs
    // neither peer nor view and leaves startWith() out.
    void fallbackTexts()
    {
        QFETCH(bool, hasMeeting);
        QFETCH(QString, summary);
        QFETCH(QStringList, decisions);
        QFETCH(QStringList, actions);
        QFETCH(QString, expected);
        // Stays empty for the "no meeting" row, which is a different case from a meeting with no
        // summary parts.
        std::optional<MeetingRecord> m;
        if (hasMeeting)
            m = meeting(QStringLiteral("주간 회의"), summary, decisions, actions);
        QCOMPARE(GlobalContextAssistantView::fallbackSummary(m), expected);
    }

    // What each kind of reply leaves in the result area, and the engine line:
    // the model's name over its answer, the built-in text's note over the
    // share text made without it.
    void replies_data()
    {
        QTest::addColumn<int>("status"); // 0: no server listens
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected"); // "<fallback>" for the share text
        QTest::addColumn<QString>("note");     // the engine line's note over the share text

        QTest::newRow("answer trimmed") << 200 << chatBody(QStringLiteral("\n  초안 본문  \n")) << "초안 본문" << "";
        // The reasoning block goes, and so do the blank lines it leaves ahead of the draft.
        QTest::newRow("reasoning dropped") << 200 << chatBody(QStringLiteral("<think>생각 중</think>\n\n초안")) << "초안"
                                           << "";
        // Blank and empty content part ways here. Content of blanks counts as the model's answer
        // and trims to an empty result under the model's name; content of length 0 counts as no
        // answer and brings the share text with a note.
        QTest::newRow("blank answer") << 200 << chatBody(QStringLiteral(" \n\t ")) << "" << "";
        QTest::newRow("empty answer") << 200 << chatBody(QString()) << "<fallback>" << "언어 모델의 빈 답";
        // The body holds a usable draft on purpose: with status 503 it must not be shown.
        QTest::newRow("server error") << 503 << chatBody(QStringLiteral("초안")) << "<fallback>"
                                      << "언어 모델 서버 오류: 서버 내부 오류 · HTTP 503";
        // For error replies the note gives the view's own wording and the status code, not the
        // server's message from the body.
        QTest::newRow("model not installed")
            << 404 << QByteArray("{\"error\":\"model \\\"qwen3:8b\\\" not found, try pulling it first\"}") << "<fallback>"
            << "언어 모델 서버 오류: 모델을 찾지 못함 · HTTP 404";
        QTest::newRow("key refused") << 401 << QByteArray("{\"error\":{\"message\":\"Incorrect API key provided\"}}")
                                     << "<fallback>" << "언어 모델 서버 오류: 키가 거부됨 · HTTP 401";
        // Valid JSON with status 200, but `choices` is a number where a list is expected, so it is
        // treated as a failure.
        QTest::newRow("malformed body") << 200 << QByteArray("{\"choices\": 3}") << "<fallback>"
                                        << "언어 모델 서버 오류: 알 수 없는 형식의 답";
        QTest::newRow("no model server") << 0 << QByteArray() << "<fallback>" << "언어 모델 연결 실패";
    }
    void replies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QFETCH(QString, note);
        // With only a summary set, the share text is known in full: the title line and one
        // section.
        startWith({meeting(QStringLiteral("주간 회의"), QStringLiteral("출시 연기"))});
        // An earlier draft's result first: every reply replaces it whole.
        m_peer->setReply(kChatPath, ScriptedPeer::Reply(200, chatBody(QStringLiteral("이전 초안"))));
        draft(QStringLiteral("첫 요청"));
        QVERIFY(copyButton()->isVisibleTo(m_view.get()));
        auto *engine = m_view->findChild<QLabel *>(QStringLiteral("contextPanel.engine"));
        QCOMPARE(engine->text(), QStringLiteral("엔진: qwen3:8b (로컬/BYOK)"));

        if (status == 0) {
            // This peer is started only to get a real local address. It is destroyed at the end of
            // the block, so by the time of the draft nothing listens there and the connection
            // fails.
            ScriptedPeer gone;
            QVERIFY(gone.start());
            m_state->translator()->setLlmEndpoint(gone.baseUrl() + QString::fromLatin1(kChatPath));
        } else {
            m_peer->setReply(kChatPath, ScriptedPeer::Reply(status, body));
        }
        draft(QStringLiteral("두 번째 요청"));
        const bool fallback = expected == QLatin1String("<fallback>");
        // For the 503 row, for example, the brackets hold the server-error note ending in "HTTP
        // 503". An answer, even a blank one, puts the model's name back.
        QCOMPARE(engine->text(), fallback ? QStringLiteral("엔진: 기본 문안 (") + note + QLatin1Char(')')
                                          : QStringLiteral("엔진: qwen3:8b (로컬/BYOK)"));
        // The marker is swapped for the real text only after `fallback` has been worked out from
        // it.
        if (fallback)
            expected = QStringLiteral("[주간 회의] 회의 공유드립니다.\n\n요약:\n출시 연기");
        QCOMPARE(m_view->result(), expected);
        // An empty result brings the hint back and hides the copy button.
        QCOMPARE(resultLabel()->text(), expected.isEmpty() ? GlobalContextAssistantView::hintText() : expected);
        QCOMPARE(copyButton()->isVisibleTo(m_view.get()), !expected.isEmpty());
        // The request stays in the field whatever the outcome, so it can be edited and sent again.
        QCOMPARE(m_view->prompt(), QStringLiteral("두 번째 요청"));
    }

    void blankRequestStartsNothing()
    {
        startWith({});
        type(QStringLiteral("   "));
        QVERIFY(!generateButton()->isEnabled());
        // Called directly, past the disabled button, to check that runDraft() itself turns a blank
        // request away.
        m_view->runDraft();
        QVERIFY(!m_view->generating());
        // Nothing signals that a request was not sent, so this gives a wrong one time to arrive
        // before the count.
        QTest::qWait(100);
        QCOMPARE(m_peer->hitCount(), 0);
        type(QStringLiteral(" 요청 "));
        QVERIFY(generateButton()->isEnabled());
    }

    // Two drafts at once: only the newest one's outcome is shown, and the
    // button stays locked until that one ends, whichever answers first.
    void theNewestDraftWins_data()
    {
        // Decides which of the two drafts goes to the held route; the other is answered at once.
        QTest::addColumn<bool>("olderIsSlow");
        QTest::newRow("older reply arrives last") << true;
        QTest::newRow("older reply arrives first") << false;
    }
    void theNewestDraftWins()
    {
        QFETCH(bool, olderIsSlow);
        startWith({meeting(QStringLiteral("주간 회의"))});
        const QString fast = m_peer->baseUrl() + QString::fromLatin1(kChatPath);
        const QString slow = m_peer->baseUrl() + QString::fromLatin1(kSlowPath);
        // The held reply carries the text of whichever draft uses the slow route. In both rows the
        // second draft gets "새 초안", so the final check is the same for each.
        ScriptedPeer::Reply held(200, chatBody(olderIsSlow ? QStringLiteral("오래된 초안") : QStringLiteral("새 초안")));
        held.hold = true;
        m_peer->setReply(kSlowPath, held);
        m_peer->setReply(kChatPath, ScriptedPeer::Reply(200, chatBody(olderIsSlow ? QStringLiteral("새 초안") : QStringLiteral("오래된 초안"))));

        VoiceTranslatorEngine *engine = m_state->translator();
        engine->setLlmEndpoint(olderIsSlow ? slow : fast);
        type(QStringLiteral("첫 요청"));
        m_view->runDraft();
        // The endpoint changes between the two calls, so each draft must keep the one that was set
        // when it was started.
        engine->setLlmEndpoint(olderIsSlow ? fast : slow);
        type(QStringLiteral("두 번째 요청"));
        m_view->runDraft();
        QVERIFY(m_view->generating());
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->hitCount(), 2, kLoadedWaitMs);
        // Both requests have arrived and only the one on the slow route is still open.
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->waiting(), 1, kLoadedWaitMs);

        if (olderIsSlow) {
            QTRY_COMPARE_WITH_TIMEOUT(m_view->result(), QStringLiteral("새 초안"), kLoadedWaitMs);
            // The newest draft has ended, so the view is idle although the older request is still
            // unanswered.
            QVERIFY(!m_view->generating());
            // Lets the outdated answer in after the new one; the checks at the end show that it
            // changed nothing.
            m_peer->release();
        } else {
            // The older answer has come and gone; the newest still runs.
            QTest::qWait(300);
            // The older answer must not be shown even for a while, and its arrival must not unlock
            // the button.
            QCOMPARE(m_view->result(), QString());
            QVERIFY(m_view->generating());
            QVERIFY(!generateButton()->isEnabled());
            m_peer->release();
            QTRY_VERIFY_WITH_TIMEOUT(!m_view->generating(), kLoadedWaitMs);
        }
        // Leaves time for a late reply to overwrite the result before the last look.
        QTest::qWait(300);
        QCOMPARE(m_view->result(), QStringLiteral("새 초안"));
        QVERIFY(!m_view->generating());
    }

    void copyPutsExactlyTheResultOnTheClipboard()
    {
        startWith({meeting(QStringLiteral("주간 회의"))});
        m_peer->setReply(kChatPath, ScriptedPeer::Reply(200, chatBody(QStringLiteral("공유할 초안\n- 항목"))));
        // Old text goes in first, so that a copy that does nothing is noticed.
        QGuiApplication::clipboard()->setText(QStringLiteral("예전 내용"));
        draft(QStringLiteral("요약"));
        // Clicks the real button, so its wiring is tested too. The line break in the draft must
        // survive the copy.
        QTest::mouseClick(copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("공유할 초안\n- 항목"));
        QCOMPARE(m_state->toastMessage(), std::optional<QString>(QStringLiteral("문맥 초안이 복사되었습니다.")));
    }

    // The header chip and the footer follow the selection and the model.
    void headerAndFooterFollowTheState()
    {
        startWith({meeting(QStringLiteral("첫 회의")), meeting(QStringLiteral("둘째 회의"))});
        auto *chip = m_view->findChild<CapsuleLabel *>(QStringLiteral("contextPanel.meeting"));
        auto *engine = m_view->findChild<QLabel *>(QStringLiteral("contextPanel.engine"));
        QCOMPARE(chip->text(), QStringLiteral("첫 회의"));
        // The label is read straight after the change, with no wait, so the view has to update
        // within the call. The same holds for the model change below.
        m_state->setSelectedMeetingID(m_state->meetings().at(1).id);
        QCOMPARE(chip->text(), QStringLiteral("둘째 회의"));
        QCOMPARE(engine->text(), QStringLiteral("엔진: qwen3:8b (로컬/BYOK)"));
        m_state->translator()->setLlmModel(QStringLiteral("llama3.2:3b"));
        QCOMPARE(engine->text(), QStringLiteral("엔진: llama3.2:3b (로컬/BYOK)"));
    }

    // A title too long for the header chip is cut there; its tooltip shows it
    // whole, markup and all, as plain text.
    void longTitleToolTipIsPlain()
    {
        // The tags would vanish if the title were taken as rich text, and the 40 wide characters
        // make it too long for the chip.
        const QString title = QStringLiteral("<b>x</b> ") + QString(40, QChar(u'회'));
        startWith({meeting(title)});
        // The other tests leave the view hidden; here it is shown, so that the chip gets its
        // laid-out width before the cut text is read.
        m_view->show();
        auto *chip = m_view->findChild<CapsuleLabel *>(QStringLiteral("contextPanel.meeting"));
        QVERIFY(chip->findChild<QLabel *>()->text().endsWith(QStringLiteral("…")));
        // Compared with the tags in place, which only a plain-text tooltip keeps.
        QCOMPARE(ToolTips::shown(chip->findChild<QLabel *>()), std::optional(title));
    }
};

QTEST_MAIN(ContextPanelTest)
#include "tst_context_panel.moc"
