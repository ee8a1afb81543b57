// A keyring that takes every call and never answers (a locked one whose
// unlock prompt never comes): a stand-in owns the Secret Service name on a
// bus of this test's own. The window shows at once and keeps taking clicks
// and keys while the answer is awaited; the wait ends as a failure.

#include "speech/SpeechFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/RecordJson.h"
#include "core/Settings.h"
#include "platform/KeychainStore.h"
#include "services/ModelHubStore.h"
#include "services/TranscriptionEngine.h"
#include "platform/SystemVoice.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/panels/GlobalContextAssistantView.h"
#include "ui/panels/PanelWidgets.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/WorkspaceViews.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace {

class SilentSecretService : public QDBusVirtualObject {
public:
    std::atomic<int> calls{0};
    QString introspect(const QString &) const override { return {}; }
    // Accepted and never answered.
    bool handleMessage(const QDBusMessage &, const QDBusConnection &) override
    {
        ++calls;
        return true;
    }
};

// The longest pause between the ticks of a 10 ms timer while `pending` holds.
template <typename Pred> qint64 longestGapWhile(Pred pending, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer frame;
    QObject::connect(&frame, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    frame.start(10);
    while (pending() && clock.elapsed() < timeoutMs)
        QTest::qWait(5);
    return longest;
}

} // namespace

class TestSilentKeyring : public QObject {
    Q_OBJECT
    SilentSecretService m_service;

private Q_SLOTS:
    void initTestCase()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerVirtualObject(QStringLiteral("/"), &m_service, QDBusConnection::SubPath));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.secrets")));
        KeychainStore::setTimeoutMs(3000);
    }

    void startUpShowsTheWindowAndTakesInput()
    {
        TempHome home;
        const TalvikAccountSession meta{QStringLiteral("a@b.c"), QString(), QStringLiteral("https://talvik.test"), 8.0, 0.0};
        Settings::setValue(QStringLiteral("talvik.mac.sessionMeta"), *RecordJson::encode(meta));

        // A long keyring wait, so a window that waited for it stands apart
        // from one that a busy machine slowed down.
        KeychainStore::setTimeoutMs(20000);
        const auto restore = qScopeGuard([] { KeychainStore::setTimeoutMs(3000); });
        QElapsedTimer started;
        started.start();
        AppState state;
        MainWindow window(&state);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY2(started.elapsed() < 10000, qPrintable(QString::number(started.elapsed())));
        QVERIFY(!state.session()); // signed out until the keyring answers
        QTRY_VERIFY_WITH_TIMEOUT(m_service.calls > 0, kLoadedWaitMs);

        // While the keyring keeps silent, keys and clicks work.
        auto *search = window.findChild<QLineEdit *>(QStringLiteral("meetingSearch"));
        QVERIFY(search);
        QTest::keyClicks(search, QStringLiteral("weekly"));
        QCOMPARE(state.searchQuery(), QStringLiteral("weekly"));
        auto railButton = [&window](WorkspaceSpace space) -> QAbstractButton * {
            for (QAbstractButton *b : window.findChildren<QAbstractButton *>()) {
                if (b->accessibleName() == WorkspaceViews::title(space))
                    return b;
            }
            return nullptr;
        };
        QVERIFY(railButton(WorkspaceSpace::people));
        QTest::mouseClick(railButton(WorkspaceSpace::people), Qt::LeftButton);
        QCOMPARE(state.activeSpace(), WorkspaceSpace::people);

        // The wait ends as a failure: still signed out, nothing frozen.
        QTRY_VERIFY2_WITH_TIMEOUT(KeychainStore::lastFailure() == KeychainStore::Failure::noAnswer,
            "the keyring's wait did not end as a failure", kLoadedWaitMs);
        QVERIFY(!state.session());
        QTest::mouseClick(railButton(WorkspaceSpace::meetings), Qt::LeftButton);
        QCOMPARE(state.activeSpace(), WorkspaceSpace::meetings);
    }

    // A transcription through an external API waits for its key without
    // stopping the window, and ends saying the keyring could not be read.
    void externalTranscriptionWaitsWithoutFreezing()
    {
        TempHome home;
        QTemporaryDir dir;
        const QString audio = dir.filePath(QStringLiteral("a.m4a"));
        QFile f(audio);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        TranscriptionEngine::Request request;
        request.audioPath = audio;
        request.entry = *ModelHubStore::catalogEntry(QStringLiteral("byok-openai"));
        request.language = QStringLiteral("ko");
        request.externalConfig = ExternalAPIConfig{QStringLiteral("openai"), QStringLiteral("http://127.0.0.1:9/v1"),
                                                   QString(), true};
        std::optional<TranscriptionEngine::Result> result;
        TranscriptionEngine::transcribe(request, CancelToken(), {}, [&](TranscriptionEngine::Result r) { result = r; });
        const qint64 gap = longestGapWhile([&] { return !result; }, 10000);
        QVERIFY(result);
        // A blocking wait would stop the loop for the whole 3 s time-out; the
        // bound leaves room for the stalls of a busy shared test machine.
        QVERIFY2(gap < 400, qPrintable(QString::number(gap)));
        QVERIFY(!result->has_value());
        // A keyring that is there but keeps silent is not said to be missing.
        QCOMPARE(result->error().localizedDescription(),
                 QStringLiteral("시스템 키링에서 OpenAI Audio API API 키를 읽지 못했습니다. "
                                "키링이 응답하지 않습니다. 키링이 잠겨 있다면 잠금을 풀어 주세요."));
    }

    // A spoken translation and a context draft while the keyring keeps
    // silent: the keyring's wait counts inside each request's own time-out,
    // so the requests go out without their keys and the fallbacks (the
    // system voice, the built-in share text) come within those time-outs,
    // not after the keyring's.
    void speechAndDraftEndWithinTheirTimeOuts()
    {
        using namespace SpeechFixtures;
        TempHome home;
        KeychainStore::setTimeoutMs(10000); // the application's own keyring wait
        const auto restore = qScopeGuard([] { KeychainStore::setTimeoutMs(3000); });
        auto peer = startServers();
        QVERIFY(peer);
        ScriptedPeer::Reply never(200, {});
        never.hold = true;
        peer->setReply(kChatPath, never);
        peer->setReply(kSpeechPath, never);
        AppState state;
        VoiceTranslatorEngine *engine = state.translator();
        pointAt(*engine, *peer);
        constexpr int kTimeoutMs = 2000;
        constexpr int kSlackMs = 4000; // below the keyring's own 10 s, for a busy machine
        engine->setTranslationTimeoutMs(kTimeoutMs);
        engine->setSpeechTimeoutMs(kTimeoutMs);

        QElapsedTimer clock;
        clock.start();
        std::optional<std::optional<VoiceTranslationTurn>> spoken;
        bool systemVoice = false;
        engine->translateAndSpeak(QStringLiteral("회의를 시작합니다"), this, [&](const auto &turn) {
            spoken = turn;
            systemVoice = engine->systemVoice()->pending() > 0;
        });
        QTRY_VERIFY_WITH_TIMEOUT(spoken.has_value(), kLoadedWaitMs);
        const qint64 spokeMs = clock.elapsed();
        QVERIFY2(spokeMs < 2 * kTimeoutMs + kSlackMs, qPrintable(QString::number(spokeMs)));
        QVERIFY(*spoken && (*spoken)->translationFailed && !(*spoken)->usedQwenTTS);
        QVERIFY(systemVoice);
        QCOMPARE(peer->hitCount(), 2);
        for (const ScriptedPeer::Hit &hit : peer->hits())
            QCOMPARE(hit.authorization, QByteArray());

        GlobalContextAssistantView view(&state);
        view.setTimeoutMs(kTimeoutMs);
        view.requestField()->lineEdit()->setText(QStringLiteral("요약해 줘"));
        clock.restart();
        view.runDraft();
        QTRY_VERIFY_WITH_TIMEOUT(!view.generating(), kLoadedWaitMs);
        const qint64 draftMs = clock.elapsed();
        QVERIFY2(draftMs < kTimeoutMs + kSlackMs, qPrintable(QString::number(draftMs)));
        QCOMPARE(view.result(), GlobalContextAssistantView::fallbackSummary(std::nullopt));
        QCOMPARE(view.findChild<QLabel *>(QStringLiteral("contextPanel.engine"))->text(),
                 QStringLiteral("엔진: 기본 문안 (언어 모델 연결 실패)"));
        QCOMPARE(peer->hitCount(), 3);
        QCOMPARE(peer->hits().last().path, kChatPath);
        QCOMPARE(peer->hits().last().authorization, QByteArray());
    }
};

// The bus is this test's own: started before the application touches D-Bus.
int main(int argc, char **argv)
{
    QTemporaryDir busDir;
    const QString socket = busDir.filePath(QStringLiteral("bus"));
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--address=unix:path=") + socket});
    if (!daemon.waitForStarted())
        qFatal("dbus-daemon did not start");
    for (int i = 0; i < 100 && !QFile::exists(socket); ++i)
        QThread::msleep(50);
    qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName(QStringLiteral("unix:path=") + socket));
    int rc = 0;
    {
        QApplication app(argc, argv);
        TestSilentKeyring test;
        rc = QTest::qExec(&test, argc, argv);
    }
    daemon.terminate();
    daemon.waitForFinished();
    return rc;
}

#include "tst_silent_keyring.moc"
