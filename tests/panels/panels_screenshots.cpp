// Renders the floating panels into docs/screenshots/panel-*.png in the
// states a user reaches: empty, with an answer, and while a draft runs
// (against a loopback chat-completions peer that holds its reply).

#include "shell/ShellFixtures.h"
#include "support/ScriptedPeer.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/Screenshot.h"
#include "ui/TalvikTheme.h"
#include "ui/panels/GlobalContextAssistantView.h"
#include "ui/panels/GlobalContextPanelController.h"
#include "ui/panels/LiveTranslatePanelController.h"
#include "ui/panels/PanelWidgets.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// Wraps the text in a minimal chat-completions reply: one choice holding one assistant message.
// Going through QJsonDocument escapes the line breaks in the drafts.
QByteArray chatBody(const QString &content)
{
    QJsonObject message{{"role", "assistant"}, {"content", content}};
    QJsonObject choice{{"index", 0}, {"message", message}};
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

// Pending events are handled first, so that layout and text changes reach the widget before it is
// rendered. A failure is printed and returned but stops nothing; the callers fold it into their
// own result.
bool shoot(QWidget *w, const QString &dir, const QString &name)
{
    QApplication::processEvents();
    const bool ok = Screenshot::save(w, dir + QLatin1Char('/') + name);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(name));
    return ok;
}

// Takes three shots over one stored meeting: before a draft, while the peer holds its reply, and
// after the release. Once the panel is up, a failed wait or shot only clears ok and the later
// shots are still tried.
bool contextPanel(const QString &dir)
{
    TempHome home;
    MeetingRecord m = ShellFixtures::meeting(QStringLiteral("주간 제품 회의 · 출시 일정과 베타 피드백 정리"), 1835,
                                             {QStringLiteral("이번 주 출시 일정을 먼저 확인하겠습니다."),
                                              QStringLiteral("베타 피드백은 금요일까지 정리합니다.")});
    m.summary = QStringLiteral("출시를 한 주 미루고 베타 피드백을 금요일까지 정리하기로 했습니다.");
    m.decisions = {QStringLiteral("정식 출시는 다음 주 화요일")};
    m.actionItems = {QStringLiteral("베타 피드백 정리 (금요일까지)")};
    // The meeting is written before AppState is built, so the state finds it on disk from the
    // start.
    if (!ShellFixtures::writeStore(home.appSupportDir(), {m}))
        return false;
    ScriptedPeer peer;
    peer.route("POST", "/v1/chat/completions");
    if (!peer.start())
        return false;
    AppState state;
    state.translator()->setLlmEndpoint(peer.baseUrl() + QStringLiteral("/v1/chat/completions"));

    GlobalContextPanelController &c = GlobalContextPanelController::shared();
    c.toggle(&state);
    FloatingPanel *panel = c.panel();
    GlobalContextAssistantView *view = c.view();
    bool ok = shoot(panel, dir, QStringLiteral("panel-context-empty.png"));

    ScriptedPeer::Reply held(200, chatBody(QStringLiteral(
                                      "[주간 제품 회의] 공유드립니다.\n\n"
                                      "• 정식 출시는 다음 주 화요일로 한 주 미룹니다.\n"
                                      "• 베타 피드백은 금요일까지 정리해 공유합니다.\n"
                                      "• 할 일: 베타 피드백 정리 (담당: 제품팀, 금요일)")));
    // Held before the click, so that the reply cannot arrive ahead of the generating shot.
    held.hold = true;
    peer.setReply("/v1/chat/completions", held);
    // The index counts the view's buttons in child order, so a button added ahead of the chips
    // changes which one is clicked here.
    QTest::mouseClick(view->findChildren<PanelButton *>().value(1), Qt::LeftButton); // the first preset chip
    // Here and below `&& ok` stands last, so the call on its left runs even after an earlier
    // failure.
    ok = QTest::qWaitFor([&] { return peer.waiting() == 1; }, 5000) && ok;
    ok = shoot(panel, dir, QStringLiteral("panel-context-generating.png")) && ok;
    peer.release();
    ok = QTest::qWaitFor([&] { return !view->generating(); }, 5000) && ok;
    ok = shoot(panel, dir, QStringLiteral("panel-context-result.png")) && ok;
    // Toggled again while `state` still exists, because the shared controller outlasts this
    // function. The early returns above all come before the first toggle, so they need no such
    // step.
    c.toggle(&state);
    return ok;
}

// The live panel: empty, while the first utterance is spoken (the speech
// server holds its reply), and with three spoken turns, one of them by the
// system voice (the speech server refused it).
bool livePanel(const QString &dir, const QByteArray &wav)
{
    TempHome home;
    ScriptedPeer peer;
    peer.route("POST", "/v1/chat/completions");
    peer.route("POST", "/v1/audio/speech");
    if (!peer.start())
        return false;
    AppState state;
    VoiceTranslatorEngine *engine = state.translator();
    engine->setLlmEndpoint(peer.baseUrl() + QStringLiteral("/v1/chat/completions"));
    engine->setQwenTTSEndpoint(peer.baseUrl() + QStringLiteral("/v1/audio/speech"));

    LiveTranslatePanelController &c = LiveTranslatePanelController::shared();
    c.toggle(&state);
    FloatingPanel *panel = c.panel();
    LiveTranslatePanelView *view = c.view();
    bool ok = shoot(panel, dir, QStringLiteral("panel-live-empty.png"));

    // Plays one turn from typing to the end of speech. Both replies are set before speakNow(),
    // since the chat answer and the audio are fetched during the turn. With speechServerUp false
    // the speech route answers 503 with a JSON body instead of the tone.
    auto say = [&](const QString &text, const QString &answer, bool speechServerUp, bool holdForShot) {
        peer.setReply("/v1/chat/completions", ScriptedPeer::Reply(200, chatBody(answer)));
        ScriptedPeer::Reply audio(speechServerUp ? 200 : 503, speechServerUp ? wav : QByteArray("{}"));
        audio.contentType = speechServerUp ? "audio/wav" : "application/json";
        audio.hold = holdForShot;
        peer.setReply("/v1/audio/speech", audio);
        // Taken before the turn starts, so the wait at the end looks for this turn's entry and not
        // an earlier one.
        const qsizetype before = engine->history().size();
        view->inputField()->lineEdit()->setText(text);
        view->speakNow();
        if (holdForShot) {
            ok = QTest::qWaitFor([&] { return peer.waiting() == 1; }, 10000) && ok;
            // Text for the picture only: it is never spoken, and it is cleared before the held
            // audio is released.
            view->inputField()->lineEdit()->setText(QStringLiteral("다음 안건으로 넘어가겠습니다"));
            ok = shoot(panel, dir, QStringLiteral("panel-live-speaking.png")) && ok;
            view->inputField()->lineEdit()->clear();
            peer.release();
        }
        // Both conditions are needed: the engine may be silent because the turn has not begun, and
        // an entry in the history does not by itself mean that the sound has ended. Waiting for
        // both keeps the turns from overlapping.
        ok = QTest::qWaitFor([&] { return engine->history().size() > before && !engine->isSpeaking(); }, 20000) && ok;
    };
    say(QStringLiteral("안녕하세요, 오늘 회의를 시작하겠습니다."), QStringLiteral("Hello, let's start today's meeting."),
        true, true);
    say(QStringLiteral("출시 일정은 다음 주 화요일입니다."), QStringLiteral("The launch is scheduled for next Tuesday."),
        false, false);
    say(QStringLiteral("질문 있으시면 말씀해 주세요."), QStringLiteral("Please let me know if you have any questions."),
        true, false);
    ok = shoot(panel, dir, QStringLiteral("panel-live-history.png")) && ok;
    c.toggle(&state);
    return ok;
}

} // namespace

// The first argument names the output folder, docs/screenshots when absent. The exit code is 0
// only when both panels gave all their shots. The context panel goes first because it needs no
// audio, so its pictures are tried even where sox is missing.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TalvikTheme::applyApplicationLook(app);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    bool ok = contextPanel(dir);
    // A short tone for the speech server's replies (sox).
    QTemporaryDir tmp;
    QProcess sox;
    // No input file, one channel at 16000 samples a second, and a 440 Hz sine of 0.2 s: 16000 ×
    // 0.2 = 3200 samples.
    sox.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"),
                                      QStringLiteral("-c"), QStringLiteral("1"), tmp.path() + QStringLiteral("/t.wav"),
                                      QStringLiteral("synth"), QStringLiteral("0.2"), QStringLiteral("sine"),
                                      QStringLiteral("440")});
    QFile wav(tmp.path() + QStringLiteral("/t.wav"));
    // The file is opened only after sox has finished, so it is not read half written. The wait
    // also fails when sox could not be started.
    if (!sox.waitForFinished() || !wav.open(QIODevice::ReadOnly)) {
        std::printf("FAILED: sox is needed for the live panel's shots\n");
        return 1;
    }
    ok = livePanel(dir, wav.readAll()) && ok;
    return ok ? 0 : 1;
}
