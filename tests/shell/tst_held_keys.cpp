// Command keys held down on a real X server, which repeats a held key as a
// desktop's does: a command that starts, stops or opens something runs once
// per press, and moves the focus at most once.

#include "ShellFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "services/AudioCaptureEngine.h"
#include "ui/FlatButton.h"
#include "ui/meetings/LiveRecordingBanner.h"
#include "ui/meetings/MeetingsDetailArea.h"
#include "ui/meetings/TranscriptPane.h"
#include "ui/shell/MainShellView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/ShellCommands.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <qpa/qwindowsysteminterface.h>

namespace {

bool run(const QString &program, const QStringList &args)
{
    return QProcess::execute(program, args) == 0;
}

// What the application got of a key held with Control: its presses (how
// many of them the server repeated) and whether Control's release came, the
// last event xdotool sends. A press that runs a shortcut reaches the
// application as its shortcut override only; one press reaches several
// receivers, all with its time.
struct KeyWatch : QObject {
    Qt::Key key;
    QSet<quint64> presses;
    QSet<quint64> repeats;
    bool controlReleased = false;

    explicit KeyWatch(Qt::Key k) : key(k) { qApp->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *e) override
    {
        const QEvent::Type type = e->type();
        if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease)
            return false;
        auto *ke = static_cast<QKeyEvent *>(e);
        if (type == QEvent::KeyRelease) {
            controlReleased = controlReleased || ke->key() == Qt::Key_Control;
        } else if (ke->key() == key) {
            presses.insert(ke->timestamp());
            if (ke->isAutoRepeat())
                repeats.insert(ke->timestamp());
        }
        return false;
    }
};

// Holds Control and `key` down for `ms` on the X server.
void holdWithControl(const QString &key, int ms)
{
    QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("Control_L")}));
    QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), key}));
    // The time a user holds the key: the server repeats it meanwhile.
    QTest::qWait(ms);
    QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), key}));
    QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("Control_L")}));
}

} // namespace

class tst_HeldKeys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (DISPLAY)");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xset")).isEmpty())
            QSKIP("xdotool and xset (x11-xserver-utils) are needed to hold keys");
        // The server repeats a held key after 660 ms, 25 times a second.
        QVERIFY(run(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("on")}));
        QVERIFY(run(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("rate"), QStringLiteral("660"),
                                             QStringLiteral("25")}));
    }

    // Ctrl+R held for 1.5 s starts one recording, which goes on running; the
    // focus moves once, from the transcript to the recording's "종료". Held
    // again, it stops that recording once and starts none.
    void heldRecordKeyStartsAndStopsOnce()
    {
        ShellFixtures::AppWindow f({false, ShellFixtures::sampleMeetings()});
        AudioCaptureEngine *rec = f.state->recorder();
        rec->setCaptureSystemAudio(false);
        f.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.window));
        auto *area = f.window->findChild<MeetingsDetailArea *>();
        QVERIFY(area);
        // The focus on the transcript, as a user reading it has it.
        QWidget *reading = area->findChild<QWidget *>(QStringLiteral("segmentList"));
        QVERIFY(reading);
        reading->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), reading, kLoadedWaitMs);
        const qsizetype meetingsBefore = f.state->meetings().size();

        QObject context;
        int startAttempts = 0;
        int stops = 0;
        QObject::connect(rec, &AudioCaptureEngine::isStartingChanged, &context,
                         [&] { startAttempts += rec->isStarting() ? 1 : 0; });
        QObject::connect(rec, &AudioCaptureEngine::isRecordingChanged, &context,
                         [&] { stops += rec->isRecording() ? 0 : 1; });
        QList<QWidget *> focusMoves;
        QObject::connect(qApp, &QApplication::focusChanged, &context,
                         [&](QWidget *, QWidget *now) { focusMoves.append(now); });
        const auto settled = [&] {
            return !rec->isStarting() && !rec->isStopping() && (rec->isRecording() || !f.state->activeDraftID());
        };
        const auto focusNames = [&] {
            QStringList names;
            for (QWidget *w : std::as_const(focusMoves))
                names.append(w ? w->objectName() + QLatin1Char('/') + w->accessibleName() : QStringLiteral("-"));
            return names.join(QStringLiteral(", "));
        };

        {
            KeyWatch watch(Qt::Key_R);
            holdWithControl(QStringLiteral("r"), 1500);
            QTRY_VERIFY_WITH_TIMEOUT(watch.controlReleased, kLoadedWaitMs);
            QVERIFY2(!watch.repeats.isEmpty(), qPrintable(QStringLiteral("the X server did not repeat the held key: %1 presses").arg(watch.presses.size())));
        }
        // Whatever the presses began has ended: a recording runs, or none.
        QTRY_VERIFY_WITH_TIMEOUT(settled(), kLoadedWaitMs);
        if (!rec->isRecording() && startAttempts == 1 && f.state->toastMessage())
            QSKIP("no recording could start on this machine (sound server missing)");
        QVERIFY2(rec->isRecording(), qPrintable(QStringLiteral("%1 starts, %2 stops").arg(startAttempts).arg(stops)));
        QCOMPARE(startAttempts, 1);
        QCOMPARE(stops, 0);
        QCOMPARE(f.state->meetings().size(), meetingsBefore + 1);
        QAbstractButton *stop = area->recordingBanner()->stopButton();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), stop, kLoadedWaitMs);
        QVERIFY2(focusMoves == QList<QWidget *>{stop}, qPrintable(focusNames()));

        // Long enough to be kept as a meeting.
        QProcess pacat;
        QVERIFY2(feedMicrophone(pacat, 8), "pacat (pulseaudio-utils) is needed to feed the microphone");
        const auto stopFeed = qScopeGuard([&pacat] {
            pacat.kill();
            pacat.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(rec->elapsed() >= 5.0, kLoadedWaitMs);
        focusMoves.clear();
        {
            KeyWatch watch(Qt::Key_R);
            holdWithControl(QStringLiteral("r"), 1500);
            QTRY_VERIFY_WITH_TIMEOUT(watch.controlReleased, kLoadedWaitMs);
            QVERIFY2(!watch.repeats.isEmpty(), qPrintable(QStringLiteral("the X server did not repeat the held key: %1 presses").arg(watch.presses.size())));
        }
        QTRY_VERIFY_WITH_TIMEOUT(settled() && area->recordingBanner()->isHidden(), kLoadedWaitMs);
        QVERIFY2(!rec->isRecording(), qPrintable(QStringLiteral("%1 starts, %2 stops").arg(startAttempts).arg(stops)));
        QCOMPARE(startAttempts, 1);
        QCOMPARE(stops, 1);
        QVERIFY2(f.state->meetings().size() == meetingsBefore + 1, qPrintable(f.state->toastMessage().value_or(QString())));
        // The stop hands the focus on once, from "종료" to the meeting's
        // transcription under way; its end (at once here: no model) moves it
        // once more, to its result. No control is passed through.
        const QStringList shown{QStringLiteral("progressText"), QStringLiteral("failedText"),
                                QStringLiteral("segmentList"), QStringLiteral("noSegmentsText")};
        QVERIFY2(!focusMoves.isEmpty() && focusMoves.size() <= 2, qPrintable(focusNames()));
        for (QWidget *w : std::as_const(focusMoves))
            QVERIFY2(w && shown.contains(w->objectName()) && area->transcriptPane()->isAncestorOf(w), qPrintable(focusNames()));
        if (focusMoves.size() == 2)
            QVERIFY2(focusMoves.first()->objectName() == QLatin1String("progressText"), qPrintable(focusNames()));
    }

    // A repeat that Qt did not mark, its release and press having come
    // apart: a press at the very time of the release before it is still a
    // repeat, and runs no command; a new press runs it again.
    void unmarkedRepeatRunsNoCommand()
    {
        ShellFixtures::AppWindow f;
        f.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.window));
        QAction *toggle = f.window->commandAction(ShellCommands::Command::toggleSidebar);
        QVERIFY(toggle);
        QSignalSpy ran(toggle, &QAction::triggered);
        QWindow *window = f.window->windowHandle();
        const auto key = [window](QEvent::Type type, ulong time) {
            // Ctrl+[ as the X server gives it: key code 34.
            QWindowSystemInterface::handleExtendedKeyEvent(window, time, type, Qt::Key_BracketLeft, Qt::ControlModifier,
                                                           34, 0x5b, 0x4, QStringLiteral("\x1b"), false, 1);
            QWindowSystemInterface::flushWindowSystemEvents();
        };
        key(QEvent::KeyPress, 1000);
        QCOMPARE(ran.count(), 1);
        for (ulong t = 1660; t <= 1780; t += 40) {
            key(QEvent::KeyRelease, t);
            key(QEvent::KeyPress, t);
        }
        key(QEvent::KeyRelease, 1800);
        QCOMPARE(ran.count(), 1);
        key(QEvent::KeyPress, 2100);
        key(QEvent::KeyRelease, 2180);
        QCOMPARE(ran.count(), 2);
    }
};

QTEST_MAIN(tst_HeldKeys)
#include "tst_held_keys.moc"
