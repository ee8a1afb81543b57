// A sound server that takes the connection and then never answers (a hung
// PulseAudio or PipeWire): the window keeps taking keys while the
// application waits on it, every wait ends at its deadline, the permission
// rows say that nothing answered, and a recording start fails saying so
// without leaving a meeting or a file.

#include "ShellFixtures.h"
#include "support/SilentServer.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/PermissionStatusItem.h"
#include "platform/AudioClipPlayer.h"
#include "platform/audio/PulseIntrospection.h"
#include "platform/audio/PulseRecordStream.h"
#include "services/AudioCaptureEngine.h"
#include "services/PermissionsService.h"
#include "ui/FlatButton.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>

namespace {

// How long the application waits for the sound server before giving up.
constexpr int kServerTimeoutMs = 3000;
const QString kSilentNote = QStringLiteral("사운드 서버가 응답하지 않습니다.");

std::optional<PermissionStatusItem> row(AppState &state, const QString &id)
{
    for (const PermissionStatusItem &item : state.permissions()->items()) {
        if (item.id == id)
            return item;
    }
    return std::nullopt;
}

// Both sound rows read as not granted, with the note that the server is silent.
bool soundRowsSaySilent(AppState &state)
{
    for (const QString &id : {QStringLiteral("mic"), QStringLiteral("screen")}) {
        const auto r = row(state, id);
        if (!r || r->granted || !r->detail.endsWith(kSilentNote))
            return false;
    }
    return true;
}

} // namespace

class TestSilentSoundServer : public QObject {
    Q_OBJECT

    // Presses Ctrl+K while the application has connections to the server
    // waiting, and checks that the palette opened before any of them ended:
    // a main thread that waited on one of them could open the palette only
    // after that one ended.
    void paletteOpensWhileTheServerIsAwaited(SilentServer &server, ShellFixtures::AppWindow &f)
    {
        QList<qsizetype> waiting;
        const auto connections = server.connections();
        for (qsizetype i = 0; i < connections.size(); ++i) {
            if (connections[i].closedMs < 0)
                waiting.append(i);
        }
        QVERIFY(!waiting.isEmpty());
        qint64 openedAt = -1;
        const auto watch = connect(f.state.get(), &AppState::showCommandPaletteChanged, this, [&] {
            if (f.state->showCommandPalette() && openedAt < 0)
                openedAt = server.nowMs();
        });
        const qint64 pressedAt = server.nowMs();
        QTest::keyClick(f.window, Qt::Key_K, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(openedAt >= 0, kLoadedWaitMs);
        disconnect(watch);
        qInfo("palette opened %lld ms after the key press", static_cast<long long>(openedAt - pressedAt));
        const auto after = server.connections();
        for (qsizetype i : waiting) {
            QVERIFY2(after[i].closedMs < 0 || after[i].closedMs > openedAt,
                     qPrintable(QStringLiteral("connection %1 ended %2 ms before the palette opened")
                                    .arg(i)
                                    .arg(openedAt - after[i].closedMs)));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!f.state->showCommandPalette(), kLoadedWaitMs);
    }

private Q_SLOTS:
    // At start-up and after "권한 상태 새로고침" the window takes keys while
    // the permission check waits on the server; the sound rows then read as
    // not granted, saying the server does not answer.
    void windowTakesKeysWhileTheServerIsSilent()
    {
        SilentServer server("PULSE_SERVER", "unix:");
        QVERIFY(server.ok());
        MainThreadWatchdog watchdog;
        ShellFixtures::AppWindow f({false, ShellFixtures::sampleMeetings()});
        f.window->activateWindow();
        QApplication::setActiveWindow(f.window);
        QVERIFY(QTest::qWaitForWindowExposed(f.window));

        // The start-up check has connected and waits for an answer.
        QTRY_VERIFY_WITH_TIMEOUT(!server.connections().isEmpty(), kLoadedWaitMs);
        paletteOpensWhileTheServerIsAwaited(server, f);
        QTRY_VERIFY_WITH_TIMEOUT(soundRowsSaySilent(*f.state), kLoadedWaitMs);

        f.state->setActiveSpace(WorkspaceSpace::settings);
        auto *refresh = f.window->findChild<FlatButton *>(QStringLiteral("refreshPermissions"));
        QVERIFY(refresh);
        QTRY_VERIFY_WITH_TIMEOUT(refresh->isVisible(), kLoadedWaitMs);
        const qsizetype before = server.connections().size();
        QTest::mouseClick(refresh, Qt::LeftButton);
        // The refresh asks again; its rows come from its own answer, which
        // ends at the deadline with the connection given up. (The rows said
        // "silent" from start-up: only the end of the refresh's question
        // shows that it answered.)
        QVERIFY(f.state->permissions()->refreshing());
        QTRY_VERIFY_WITH_TIMEOUT(server.connections().size() > before, kLoadedWaitMs);
        paletteOpensWhileTheServerIsAwaited(server, f);
        QTRY_VERIFY_WITH_TIMEOUT(!f.state->permissions()->refreshing(), kServerTimeoutMs + 3000);
        QTRY_VERIFY_WITH_TIMEOUT(server.connections().value(before).closedMs >= 0, kLoadedWaitMs);
        QVERIFY(soundRowsSaySilent(*f.state));
        qInfo("longest pause of the main thread: %lld ms", static_cast<long long>(watchdog.longestPauseMs()));
    }

    // A recording start whose microphone check gets no answer fails with
    // the reason and leaves neither a meeting nor a file.
    void recordingStartFailsAndLeavesNothing()
    {
        SilentServer server("PULSE_SERVER", "unix:");
        QVERIFY(server.ok());
        MainThreadWatchdog watchdog;
        ShellFixtures::AppWindow f;
        AppState &state = *f.state;
        QStringList toasts;
        connect(&state, &AppState::toastMessageChanged, this, [&] {
            if (state.toastMessage())
                toasts.append(*state.toastMessage());
        });
        const qsizetype meetingsBefore = state.meetings().size();
        state.startNewRecording();
        QVERIFY(state.recorder()->isStarting());
        const QString expected = QStringLiteral("녹음을 시작하지 못했습니다: 사운드 서버가 응답하지 않습니다.");
        QTRY_VERIFY_WITH_TIMEOUT(toasts.contains(expected), kLoadedWaitMs);
        QVERIFY(!state.recorder()->isStarting());
        QVERIFY(!state.recorder()->isRecording());
        QVERIFY(!state.activeDraftID());
        QCOMPARE(state.meetings().size(), meetingsBefore);
        QCOMPARE(QDir(state.audioDir()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // Each way of asking the server gives up at its deadline.
    void everyWaitEndsAtItsDeadline_data()
    {
        QTest::addColumn<QString>("ask");
        QTest::newRow("server snapshot") << "snapshot";
        QTest::newRow("output list") << "sinks";
        QTest::newRow("record stream") << "record";
        QTest::newRow("playback") << "play";
    }
    void everyWaitEndsAtItsDeadline()
    {
        QFETCH(QString, ask);
        SilentServer server("PULSE_SERVER", "unix:");
        QVERIFY(server.ok());
        MainThreadWatchdog watchdog(kServerTimeoutMs + 8000); // a wait without end fails here
        QElapsedTimer clock;
        clock.start();
        if (ask == QLatin1String("snapshot")) {
            QVERIFY(!PulseServerSnapshot::take().connected);
        } else if (ask == QLatin1String("sinks")) {
            QVERIFY(!PulseSinkList::take().connected);
        } else if (ask == QLatin1String("record")) {
            PulseRecordStream stream;
            QString why;
            QVERIFY(!stream.start({}, 16000, 1, 1024, [](const PcmBlock &) {}, [] {}, &why));
            QVERIFY(!stream.isRunning());
        } else {
            DecodedAudio clip;
            clip.sampleRate = 16000;
            clip.channels = 1;
            clip.pcm = QByteArray(3200, '\0');
            clip.frames = 1600;
            AudioClipPlayer player;
            QString why;
            QVERIFY(!player.play(clip, {}, &why));
        }
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= kServerTimeoutMs - 100 && took < kServerTimeoutMs + 3000, qPrintable(QString::number(took)));
        // The client gave up and closed its connection.
        QTRY_VERIFY_WITH_TIMEOUT(
            !server.connections().isEmpty() && server.connections().constLast().closedMs >= 0, kLoadedWaitMs);
    }
};

QTEST_MAIN(TestSilentSoundServer)
#include "tst_silent_sound_server.moc"
