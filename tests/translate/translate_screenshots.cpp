// Renders the live-translation studio in the main window into PNG files:
// translate_screenshots <output folder>. Needs a sound server (the sample
// recording) and reaches every state through the studio's own controls,
// against loopback speech and chat servers.

#include "shell/ShellFixtures.h"
#include "speech/SpeechFixtures.h"
#include "support/ScreenshotTool.h"

#include "services/VoiceTranslatorEngine.h"
#include "ui/translate/LiveTranslateSidebarPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

using namespace SpeechFixtures;

// Holds the one set of arguments that every picture here shares, so the 500 handed to the tool
// stays the same for all of them.
static bool shoot(QWidget *w, const QString &dir, const QString &name)
{
    return ScreenshotTool::shoot(w, dir, name, 500);
}

// Polls every 50 ms through qWait, which keeps the event loop running so that network replies and
// recording can progress meanwhile. The condition is tested once more after the loop, so one that
// comes true during the last wait still counts. A timeout returns false and does not stop the
// program.
static bool waitFor(const std::function<bool()> &cond, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms)
        QTest::qWait(50);
    return cond();
}

// Walks one window through its states in order, each building on the one before. Only a failed
// server start ends it early; a failed wait or shot clears ok, and the later pictures are still
// attempted.
static bool render(const QString &out)
{
    QTemporaryDir tmp;
    auto peer = startServers();
    if (!peer)
        return false;
    bool ok = true;
    {
        ShellFixtures::AppWindow w;
        VoiceTranslatorEngine *engine = w.state->translator();
        // Has to come before the studio is opened, because the first visit already sends requests
        // to the engine's endpoints.
        pointAt(*engine, *peer);
        // Takes each state at two sizes, the narrow one with "-960" added to its name, then
        // restores the wide size for the steps and shots that follow.
        auto shootAt = [&](const QString &name) {
            w.window->resize(1200, 780);
            ok &= shoot(w.window, out, name);
            w.window->resize(960, 640);
            ok &= shoot(w.window, out, name + QStringLiteral("-960"));
            w.window->resize(1200, 780);
        };
        w.window->resize(1200, 780);
        w.window->show();
        (void)QTest::qWaitForWindowExposed(w.window);

        // Servers offline: the first visit checks them.
        peer->setReply(kHealthPath, {503, {}});
        // The model listing still answers 200 here; it is the empty list that stands for no
        // models.
        peer->setReply(kTagsPath, {200, tagsBody({})});
        w.state->setActiveSpace(WorkspaceSpace::liveTranslate);
        // Two hits are the health request and the model listing of one visit.
        ok &= waitFor([&] { return peer->hitCount() >= 2; });
        shootAt(QStringLiteral("translate-empty-offline"));
        ok &= shoot(w.window, out, QStringLiteral("workspace-liveTranslate"));

        // Servers online after "점검".
        peer->setReply(kHealthPath, {200, "ok"});
        peer->setReply(kTagsPath, {200, tagsBody({"qwen3:8b", "llama3.2:3b", "gemma3:4b"})});
        // Without this the two hits of the first visit would satisfy the wait below before the
        // click had sent anything.
        peer->clearHits();
        auto *check = w.window->findChild<QAbstractButton *>(QStringLiteral("checkServers"));
        QTest::mouseClick(check, Qt::LeftButton);
        ok &= waitFor([&] { return peer->hitCount() >= 2 && engine->qwenTTSOnline(); });
        shootAt(QStringLiteral("translate-online"));

        // Recording a sample.
        auto *record = w.window->findChild<QAbstractButton *>(QStringLiteral("recordVoiceSample"));
        QTest::mouseClick(record, Qt::LeftButton);
        // The start is awaited first, since the wait for the end further down would pass at once
        // if recording had not yet begun.
        ok &= waitFor([&] { return engine->isRecordingSample(); });
        shootAt(QStringLiteral("translate-recording"));
        ok &= waitFor([&] { return !engine->isRecordingSample(); });

        // A history with both voices: the server's audio, then the system voice.
        ScriptedPeer::Reply wav(200, toneWav(tmp.path(), 0.3));
        wav.contentType = "audio/wav";
        auto *input = w.window->findChild<QLineEdit *>(QStringLiteral("translateInput"));
        // Source, translation, and whether the speech server delivers audio: the first turn gets a
        // 500 and falls back to the system voice, the other two get the tone.
        const QList<std::tuple<QString, QString, bool>> turns{
            {QStringLiteral("이번 분기 출시 일정을 다시 확인해 주세요."),
             QStringLiteral("Please double-check the release schedule for this quarter."), false},
            {QStringLiteral("베타 피드백은 금요일까지 정리하겠습니다."),
             QStringLiteral("We will organize the beta feedback by Friday."), true},
            {QStringLiteral("다음 회의에서 결정 사항을 공유하겠습니다. 참석자 모두에게 미리 자료를 보내 드리겠습니다."),
             QStringLiteral("I will share the decisions at the next meeting, and send the materials to all attendees in advance."),
             true},
        };
        for (const auto &[source, translation, server] : turns) {
            peer->setReply(kChatPath, {200, chatBody(translation)});
            peer->setReply(kSpeechPath, server ? wav : ScriptedPeer::Reply(500, {}));
            const auto before = engine->history().size();
            input->setFocus();
            // Inserted as a whole because simulated key clicks carry no Hangul; only Return is
            // sent as a key.
            input->insert(source);
            QTest::keyClick(input, Qt::Key_Return);
            // Each turn must land before the next pass replaces the scripted replies, or it could
            // be answered with the wrong translation or voice.
            ok &= waitFor([&] { return engine->history().size() > before; });
        }
        shootAt(QStringLiteral("translate-history"));

        // The model server fails: the sentence is spoken as it is, and the
        // turn, the toast and the status line say so.
        peer->setReply(kChatPath, {500, {}});
        peer->setReply(kSpeechPath, ScriptedPeer::Reply(500, {}));
        {
            // Counted afresh: after three landed turns this is 3, and the wait ends when the
            // fourth arrives.
            const auto before = engine->history().size();
            input->setFocus();
            input->insert(QStringLiteral("자료는 오늘 저녁까지 공유 폴더에 올려 두겠습니다."));
            QTest::keyClick(input, Qt::Key_Return);
            ok &= waitFor([&] { return engine->history().size() > before; });
        }
        shootAt(QStringLiteral("translate-untranslated"));
    }
    return ok;
}

int main(int argc, char **argv)
{
    return ScreenshotTool::run(argc, argv, "translate_screenshots", render);
}
