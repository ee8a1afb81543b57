// The shell with the real recorder: the record command's title and the tray
// menu follow the recording, and quitting during a recording leaves a
// finished, decodable file and a saved meeting.

extern "C" {
#include <libavformat/avformat.h>
}

#include "ShellFixtures.h"
#include "support/MicrophoneFeed.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/RecordJson.h"
#include "platform/audio/PulseIntrospection.h"
#include "services/AudioCaptureEngine.h"
#include "ui/TalvikTheme.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MenuBarExtra.h"
#include "ui/shell/TalvikMacApp.h"

#include <QAction>
#include <QElapsedTimer>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <csignal>

namespace {

// The file's duration in seconds as the demuxer reads it; negative when it
// does not open or has no audio stream.
double decodableDuration(const QString &path)
{
    AVFormatContext *ctx = nullptr;
    if (avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) != 0)
        return -1;
    double seconds = -1;
    if (avformat_find_stream_info(ctx, nullptr) >= 0
        && av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0 && ctx->duration > 0)
        seconds = double(ctx->duration) / AV_TIME_BASE;
    avformat_close_input(&ctx);
    return seconds;
}

QStringList menuTexts(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

} // namespace

class tst_ShellRecording : public QObject {
    Q_OBJECT
    bool m_soundServer = false;

    // After a press that starts: a recording runs. A failure said in a toast
    // fails the test with its text.
    static bool startedRecording(AppState &state)
    {
        (void)QTest::qWaitFor([&] { return state.recorder()->isRecording() || state.toastMessage(); }, kLoadedWaitMs);
        if (state.recorder()->isRecording())
            return true;
        qWarning("no recording runs; toast: %s", qPrintable(state.toastMessage().value_or(QStringLiteral("none"))));
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        TalvikTheme::applyApplicationLook(*qApp);
        m_soundServer = PulseServerSnapshot::take().connected;
    }

    void quitDuringARecordingFinishesTheFileAndSaves_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Ctrl+Q") << QStringLiteral("key");
        QTest::newRow("last window closed") << QStringLiteral("close");
        QTest::newRow("SIGTERM") << QStringLiteral("signal");
        // A closing terminal or session.
        QTest::newRow("SIGHUP") << QStringLiteral("hangup");
    }
    void quitDuringARecordingFinishesTheFileAndSaves()
    {
        QFETCH(QString, how);
        TempHome home;
        AppState state;
        const bool bySignal = how == QLatin1String("signal") || how == QLatin1String("hangup");
        TalvikMacApp app(&state, TalvikMacApp::Options{true, bySignal});
        MainWindow *w = app.openMainWindow();
        QApplication::setActiveWindow(w);
        QVERIFY(QTest::qWaitForWindowActive(w));
        QPointer<QAction> record = w->commandAction(ShellCommands::Command::record);
        QCOMPARE(record->text(), QStringLiteral("새 회의 녹음"));

        if (!m_soundServer)
            QSKIP("no sound server: start it as scripts/test.sh does");
        QTest::keyClick(w, Qt::Key_R, Qt::ControlModifier);
        QVERIFY(startedRecording(state));

        QCOMPARE(record->text(), QStringLiteral("녹음 종료하고 받아쓰기"));
        QProcess pacat;
        QVERIFY2(feedMicrophone(pacat, 16), "pacat (pulseaudio-utils) is needed to feed the microphone");
        QMenu *tray = app.menuBarExtra()->menu();
        QTRY_VERIFY_WITH_TIMEOUT(state.recorder()->elapsed() >= 8.0, kLoadedWaitMs);
        app.menuBarExtra()->refresh();
        const QStringList texts = menuTexts(tray);
        QVERIFY2(texts.value(0).startsWith(QStringLiteral("녹음 중 · 00:0")), qPrintable(texts.join(u'|')));
        QCOMPARE(texts.mid(1, 2), (QStringList{QStringLiteral("일시정지"), QStringLiteral("녹음 종료하고 받아쓰기")}));
        QVERIFY(app.menuBarExtra()->trayIcon()->toolTip().contains(QStringLiteral("녹음 중")));
        const QString id = state.meetings().value(0).id;
        QVERIFY(!id.isEmpty());
        const QString audio = state.audioDir() + QLatin1Char('/') + state.meetings().value(0).audioFileName;

        if (how == QLatin1String("key")) {
            // The quit waits for the recording's hand-back without a nested
            // loop: it is done once the draft is released.
            QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
            QTRY_VERIFY_WITH_TIMEOUT(!state.activeDraftID(), kLoadedWaitMs);
            state.flushStore();
        } else {
            // The event loop runs until the application quits: on closing the
            // last window (no tray host here), or on the signal.
            QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
            if (how == QLatin1String("close"))
                QTimer::singleShot(0, w, [w] { w->close(); });
            else
                QTimer::singleShot(0, qApp, [how] { ::raise(how == QLatin1String("hangup") ? SIGHUP : SIGTERM); });
            QCOMPARE(execUntilExit(), 0);
        }

        QVERIFY(!state.recorder()->isRecording());
        const double seconds = decodableDuration(audio);
        QVERIFY2(seconds >= 3.0, qPrintable(QString::number(seconds)));
        pacat.kill();
        pacat.waitForFinished();
        QFile store(state.meetingsFile());
        QVERIFY(store.open(QIODevice::ReadOnly));
        const auto saved = RecordJson::decodeList<MeetingRecord>(store.readAll());
        QVERIFY(saved && !saved->isEmpty());
        QCOMPARE(saved->first().id, id);
        QVERIFY(saved->first().duration >= 3.0);
        QVERIFY(saved->first().status != MeetingStatus::recording);
        // The file was finished: it decodes to the end the meeting has.
        QVERIFY2(seconds >= saved->first().duration - 1.0,
                 qPrintable(QStringLiteral("decodes %1 s of %2 s").arg(seconds).arg(saved->first().duration)));
        // A signal's quit is told apart from the user's: it asks nothing.
        QCOMPARE(app.quittingFromSignal(), bySignal);
        if (record)
            QCOMPARE(record->text(), QStringLiteral("새 회의 녹음"));
        QCOMPARE(menuTexts(tray).value(0), QStringLiteral("새 회의 녹음 시작"));
    }

    void recordingHoldsAllUpToTheStop_data()
    {
        QTest::addColumn<QString>("how");
        // "awake": a microphone another recorder keeps awake, fed at 20 ms;
        // "idle": the test microphone as it is, nobody playing into it;
        // "paplay": fed by a player that writes two seconds ahead.
        QTest::addColumn<QString>("microphone");
        QTest::newRow("Ctrl+R") << QStringLiteral("key") << QStringLiteral("awake");
        QTest::newRow("SIGTERM") << QStringLiteral("signal") << QStringLiteral("awake");
        QTest::newRow("SIGHUP") << QStringLiteral("hangup") << QStringLiteral("awake");
        QTest::newRow("Ctrl+R, idle microphone") << QStringLiteral("key") << QStringLiteral("idle");
        QTest::newRow("Ctrl+R, fed by paplay") << QStringLiteral("key") << QStringLiteral("paplay");
        QTest::newRow("SIGTERM, fed by paplay") << QStringLiteral("signal") << QStringLiteral("paplay");
        QTest::newRow("SIGHUP, fed by paplay") << QStringLiteral("hangup") << QStringLiteral("paplay");
    }
    void recordingHoldsAllUpToTheStop()
    {
        QFETCH(QString, how);
        QFETCH(QString, microphone);
        if (!m_soundServer)
            QSKIP("no sound server: start it as scripts/test.sh does");
        TempHome home;
        AppState state;
        const bool bySignal = how != QLatin1String("key");
        TalvikMacApp app(&state, TalvikMacApp::Options{ true, bySignal });
        MainWindow *w = app.openMainWindow();
        QApplication::setActiveWindow(w);
        QVERIFY(QTest::qWaitForWindowActive(w));
        AwakeMicrophone awake;
        if (microphone == QLatin1String("awake"))
            QVERIFY2(awake.start(), "no sound flows from the microphone (parec of pulseaudio-utils)");

        // Timed from the press that starts to the press or signal that ends,
        // with sound from just after the start to past the end.
        QElapsedTimer sincePress;
        sincePress.start();
        QTest::keyClick(w, Qt::Key_R, Qt::ControlModifier);
        QVERIFY(startedRecording(state));
        const qint64 firstStartMs = sincePress.elapsed();
        const QString first = state.activeDraftID().value_or(QString());
        QProcess pacat;
        if (microphone == QLatin1String("awake")) {
            QVERIFY2(feedMicrophone(pacat, 12), "pacat (pulseaudio-utils) is needed to feed the microphone");
        } else if (microphone == QLatin1String("paplay")) {
            QVERIFY2(playIntoMicrophone(pacat, 12), "paplay or sox is missing");
        }
        QTRY_VERIFY_WITH_TIMEOUT(sincePress.elapsed() >= 6000, kLoadedWaitMs);
        const QString audio = state.audioDir() + QLatin1Char('/') + state.meetings().value(0).audioFileName;

        double heard = 0;
        if (how == QLatin1String("key")) {
            heard = double(sincePress.nsecsElapsed()) / 1e9;
            QTest::keyClick(w, Qt::Key_R, Qt::ControlModifier);
            QVERIFY(!state.recorder()->isRecording());
            // A new recording pressed for right after runs at once, while the
            // last one's file may still be finishing.
            QTest::qWait(150);
            QElapsedTimer sinceNext;
            sinceNext.start();
            QTest::keyClick(w, Qt::Key_R, Qt::ControlModifier);
            QVERIFY(startedRecording(state));
            const qint64 nextStartMs = sinceNext.elapsed();
            QVERIFY2(nextStartMs < std::max<qint64>(1000, 2 * firstStartMs),
                     qPrintable(QStringLiteral("the next recording ran %1 ms after its press (the first: %2 ms)")
                                    .arg(nextStartMs)
                                    .arg(firstStartMs)));
            QVERIFY(state.activeDraftID() && *state.activeDraftID() != first);
            // The first one is finished and kept meanwhile.
            QTRY_VERIFY_WITH_TIMEOUT(state.meeting(first) && state.meeting(first)->status != MeetingStatus::recording,
                                     kLoadedWaitMs);
            QTest::keyClick(w, Qt::Key_R, Qt::ControlModifier);
            QTRY_VERIFY_WITH_TIMEOUT(!state.activeDraftID(), kLoadedWaitMs);
        } else {
            QTimer::singleShot(0, qApp, [&] {
                heard = double(sincePress.nsecsElapsed()) / 1e9;
                ::raise(how == QLatin1String("hangup") ? SIGHUP : SIGTERM);
            });
            QCOMPARE(execUntilExit(), 0);
        }
        state.flushStore();
        pacat.kill();
        pacat.waitForFinished();

        const double seconds = decodableDuration(audio);
        QVERIFY2(std::abs(seconds - heard) < (microphone == QLatin1String("awake") ? 0.3 : 0.35),
            qPrintable(QStringLiteral("decodes %1 s of %2 s between the presses").arg(seconds).arg(heard)));
        QFile store(state.meetingsFile());
        QVERIFY(store.open(QIODevice::ReadOnly));
        auto saved = RecordJson::decodeList<MeetingRecord>(store.readAll());
        QVERIFY(saved && !saved->isEmpty());
        // The recording timed here (a later one may come first in the list).
        if (saved->first().id != first && saved->size() > 1)
            saved->removeFirst();
        QCOMPARE(saved->first().id, first);
        // The container's length also counts the encoder's first frame (64 ms).
        QVERIFY2(std::abs(saved->first().duration - seconds) < 0.1,
            qPrintable(QStringLiteral("stored %1 s, decodes %2 s").arg(saved->first().duration).arg(seconds)));
    }
};

QTEST_MAIN(tst_ShellRecording)
#include "tst_shell_recording.moc"
