// The main window on a real X server: the light look whatever the desktop's
// palette, the minimum size, command keys from text fields under the X11 key
// bindings, and the ways the process ends.

#include "ShellFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/RecordJson.h"
#include "services/AudioCaptureEngine.h"
#include "services/PermissionsService.h"
#include "ui/TalvikTheme.h"
#include "ui/meetings/MeetingListModel.h"
#include "ui/meetings/MeetingsDetailArea.h"
#include "ui/meetings/MeetingsSidebarPanel.h"
#include "ui/meetings/TranscriptPane.h"
#include "ui/palette/CommandPaletteOverlay.h"
#include "ui/shell/MainShellView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MenuBarExtra.h"
#include "ui/shell/TalvikMacApp.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QMenu>
#include <QScopeGuard>
#include <QSystemTrayIcon>

#include <csignal>
#include <memory>
#include <sys/types.h>

namespace {

// A tray host of its own, stopped when the pointer goes.
std::unique_ptr<QProcess, void (*)(QProcess *)> startTrayer()
{
    // Works as the deleter. Terminating and waiting before the delete lets the host leave the tray
    // in order; destroying a running QProcess would kill it instead. It also runs on a process
    // that never started, where both calls return at once.
    auto stop = [](QProcess *p) {
        p->terminate();
        p->waitForFinished();
        delete p;
    };
    std::unique_ptr<QProcess, void (*)(QProcess *)> trayer(new QProcess, stop);
    trayer->start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                             QStringLiteral("right"), QStringLiteral("--widthtype"),
                                             QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("80"),
                                             QStringLiteral("--height"), QStringLiteral("24")});
    // A started process is not yet a tray: the host must still claim the tray on the X server, so
    // availability is polled while events run. On failure the local pointer stops the process, and
    // the caller gets null, for which no deleter runs.
    if (!trayer->waitForStarted()
        || !QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, kLoadedWaitMs))
        return {nullptr, stop};
    return trayer;
}

// The widget Qt draws the X11 tray icon in.
QWidget *trayIconWidget()
{
    // The class is private to Qt and has no public header, so it is found by its class name among
    // the top-level widgets. The result is null until Qt has created an icon.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->inherits("QSystemTrayIconSys"))
            return w;
    }
    return nullptr;
}

} // namespace

// All tests share one QApplication and the look set in initTestCase, while each builds its own
// state and windows, or a child process. Qt Test runs the slots in the order they are declared.
class tst_ShellX11 : public QObject {
    Q_OBJECT

    struct Fixture : ShellFixtures::AppWindow {
        // Gives tests a window that has been asked to activate and is already on screen. A QVERIFY
        // here would only leave the constructor and let the test run on with an unusable window,
        // so a failure aborts the program.
        Fixture()
        {
            window->activateWindow();
            QApplication::setActiveWindow(window);
            if (!QTest::qWaitForWindowExposed(window))
                qFatal("window not exposed");
        }
    };

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, so no test below has to check the platform
        // again.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (DISPLAY)");
        // A dark desktop palette first: the application look replaces it.
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        dark.setColor(QPalette::Base, QColor(20, 20, 20));
        QApplication::setPalette(dark);
        TalvikTheme::applyApplicationLook(*qApp);
    }

    void lightLookAndMinimumSize()
    {
        // Asks for less than the minimum: from 400 x 300 the shell must still come out at 960 x
        // 640 or more. The width is polled because sizes settle with the X server only as events
        // are handled.
        Fixture f;
        f.window->resize(400, 300);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->shell()->width() >= 960, kLoadedWaitMs);
        QVERIFY(f.window->shell()->height() >= 640);
        QCOMPARE(QApplication::palette().color(QPalette::Window), TalvikTheme::canvasBg);

        // grab() renders the widget itself, so windows lying over it do not matter. The
        // coordinates below are image pixels and match the layout only at a device pixel ratio of
        // 1.
        const QImage img = f.window->shell()->grab().toImage();
        // Counted from the bottom to follow the real height: an image 640 high gives row 560.
        const int bottom = img.height() - 80;
        QCOMPARE(QColor(img.pixel(5, bottom)), TalvikTheme::railBg);  // the rail
        QCOMPARE(QColor(img.pixel(12, 28)), TalvikTheme::brand);      // the logo square
        // Rail and panel end at 52 + 248 = 300, so x = 340 lies 40 pixels inside the main area,
        // and x = 299 below is the panel's last column.
        QCOMPARE(QColor(img.pixel(52 + 248 + 40, bottom)), TalvikTheme::canvasBg); // the main area
        QCOMPARE(QColor(img.pixel(52 + 247, bottom)), TalvikTheme::line);          // the panel's trailing line
    }

    // The window's first picture already shows the store: the meetings and
    // the selected one's transcript, which stay as they are after it. What
    // that picture does not need (the list's search text, the permission
    // rows' look at the sound server) waits until it is painted.
    void firstPaintShowsTheStore()
    {
        // The defaults are values the checks below reject: -1 matches no count, and the two flags
        // start as true where false is expected. A snapshot taken without the panels therefore
        // fails instead of passing by chance.
        struct Shown {
            int rows = -1;
            int segments = -1;
            QString title;
            bool searchTextReady = true;
            bool permissionsRead = true;
            bool operator==(const Shown &) const = default;
        };
        const QList<MeetingRecord> store = ShellFixtures::sampleMeetings();
        // Uses AppWindow directly, because Fixture waits for exposure in its constructor and the
        // first paint could be over before the probe is installed.
        ShellFixtures::AppWindow f({false, store});
        const auto shown = [&f] {
            Shown s;
            auto *sidebar = f.window->findChild<MeetingsSidebarPanel *>();
            auto *detail = f.window->findChild<MeetingsDetailArea *>();
            if (!sidebar || !detail)
                return s;
            s.rows = sidebar->listView()->model()->rowCount();
            s.segments = detail->transcriptPane()->segmentList()->model()->rowCount();
            s.title = detail->findChild<QLabel *>(QStringLiteral("meetingTitle"))->text();
            s.searchTextReady = sidebar->listModel()->searchIndexReady();
            s.permissionsRead = !f.state->permissions()->items().isEmpty();
            return s;
        };
        std::optional<Shown> atFirstPaint;
        // Event filters run before the watched object handles the event, so the callback sees the
        // state the first picture is about to be drawn from. Returning false lets the painting go
        // on.
        struct PaintProbe : QObject {
            std::function<void()> onPaint;
            bool eventFilter(QObject *, QEvent *e) override
            {
                // The callback is cleared before it is called, so later paints, or one caused by
                // the callback itself, cannot overwrite the first snapshot.
                if (e->type() == QEvent::Paint && onPaint)
                    std::exchange(onPaint, nullptr)();
                return false;
            }
        } probe;
        probe.onPaint = [&] { atFirstPaint = shown(); };
        f.window->installEventFilter(&probe);
        QVERIFY(QTest::qWaitForWindowExposed(f.window));
        // Exposure and painting are separate events, so an exposed window may not have painted
        // yet.
        QTRY_VERIFY_WITH_TIMEOUT(atFirstPaint, kLoadedWaitMs);
        QCOMPARE(atFirstPaint->rows, int(store.size()));
        QCOMPARE(atFirstPaint->segments, int(store.first().segments.size()));
        QCOMPARE(atFirstPaint->title, store.first().title);
        // Both must still be undone at the paint; the wait below then shows that they were put off
        // and not dropped.
        QVERIFY(!atFirstPaint->searchTextReady);
        QVERIFY(!atFirstPaint->permissionsRead);

        QTRY_VERIFY_WITH_TIMEOUT(shown().searchTextReady && shown().permissionsRead, kLoadedWaitMs);
        // The two flags are meant to change after the paint. Setting them back to false leaves
        // rows, segments and title as the only things the comparison can fail on.
        Shown later = shown();
        later.searchTextReady = later.permissionsRead = false;
        QVERIFY(later == *atFirstPaint);
    }

    // A window that is out of sight before it ever paints does not keep
    // the start-up work waiting for good.
    void startupWorkRunsWithoutAPaint()
    {
        ShellFixtures::AppWindow f({false, ShellFixtures::sampleMeetings()});
        f.window->hide();
        // One pass over the pending events must leave the list empty. Otherwise the wait below
        // would succeed at once and say nothing about the deferred work.
        QCoreApplication::processEvents();
        QVERIFY(f.state->permissions()->items().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!f.state->permissions()->items().isEmpty(), kLoadedWaitMs);
    }

    void commandKeysFromTextFields()
    {
        Fixture f;
        AppState &s = *f.state;
        // The shell's main area is the parent and owns the field, so it goes with the window.
        auto *field = new QLineEdit(f.window->shell()->mainAreaView());
        field->show();
        field->setText(QStringLiteral("keep"));
        field->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), field, kLoadedWaitMs);
        // Under the X11 bindings Ctrl+K in a line edit deletes to the end of the line. With the
        // cursor at 0 that would empty "keep"; at the end nothing would be lost and the check
        // would prove nothing.
        field->setCursorPosition(0);
        QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier);
        QVERIFY(s.showCommandPalette());
        QCOMPARE(field->text(), QStringLiteral("keep"));

        // Opening the palette moves the focus to its search field. The same key from there has to
        // close it, again with text to the right of the cursor.
        QLineEdit *search = f.window->shell()->palette()->searchField();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), search, kLoadedWaitMs);
        QTest::keyClicks(search, QStringLiteral("abc"));
        search->setCursorPosition(0);
        QTest::keyClick(search, Qt::Key_K, Qt::ControlModifier);
        QVERIFY(!s.showCommandPalette());
    }

    void terminationEndsTheProcessInOrder_data()
    {
        // The column type has to be the one QFETCH names in the test, here int.
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP); // a closing terminal or session
    }
    // Runs the real program as a child, since the signal has to end a whole process. What is
    // checked is how that process reports its end.
    void terminationEndsTheProcessInOrder()
    {
        QFETCH(int, sig);
        TempHome home;
        QProcess p;
        // A work folder of its own: a start-up empties the work folder.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The sound server's socket is normally looked up under XDG_RUNTIME_DIR, which the child
        // gets replaced, so PULSE_SERVER names it outright. qEnvironmentVariable reads this
        // process's unchanged value: with /run/user/1000 the child is given
        // unix:/run/user/1000/pulse/native.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + qEnvironmentVariable("XDG_RUNTIME_DIR")
                                                      + QStringLiteral("/pulse/native"));
        p.setProcessEnvironment(env);
        p.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/../../talvik"));
        // Errors of the child show up in the test's own output, while its standard output stays
        // captured.
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start();
        QVERIFY(p.waitForStarted());
        // Wait until the window is up (the meetings file exists from the first save).
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.appSupportDir()) || p.state() != QProcess::Running, kLoadedWaitMs);
        QTest::qWait(300);
        // The wait above also ends when the child has died. processId() would then be 0, and
        // kill(0, sig) would signal the test's own process group.
        QCOMPARE(p.state(), QProcess::Running);
        ::kill(pid_t(p.processId()), sig);
        QVERIFY(p.waitForFinished(kLoadedWaitMs));
        // A signal left to its default action would be reported as CrashExit. NormalExit with code
        // 0 means the program caught it and left through its own exit path.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }

    void withATrayHostTheAppOutlivesItsWindows()
    {
        QProcess trayer;
        trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                QStringLiteral("right"), QStringLiteral("--widthtype"),
                                                QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("80"),
                                                QStringLiteral("--height"), QStringLiteral("24")});
        if (!trayer.waitForStarted())
            QSKIP("trayer (a tray host) is not installed");
        // Failed checks return early, so the guard stops the host on each way out. It is declared
        // before the state and the application and thus runs after both are gone.
        auto stopTrayer = qScopeGuard([&trayer] {
            trayer.terminate();
            trayer.waitForFinished();
        });
        if (!QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, kLoadedWaitMs))
            QSKIP("the tray host did not come up");

        TempHome home;
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{true, false});
        MainWindow *w = app.openMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY(app.trayIconVisible());
        // Close the only window; the loop keeps running until told otherwise
        // (a quit of its own would return 0).
        QTimer::singleShot(0, w, [w] { w->close(); });
        QTimer::singleShot(500, qApp, [] { QCoreApplication::exit(7); });
        QCOMPARE(QApplication::exec(), 7);
        QVERIFY(app.mainWindows().isEmpty());
        // The tray's "Talvik 열기" brings a window back.
        QAction *open = app.menuBarExtra()->menu()->findChild<QAction *>(QStringLiteral("tray.open"));
        // Found by object name, so the lookup does not depend on the menu's wording.
        QVERIFY(open);
        open->trigger();
        // trigger() runs the connected slots directly, so the window must be listed right away;
        // only its exposure needs a wait.
        QCOMPARE(app.mainWindows().size(), 1);
        QVERIFY(QTest::qWaitForWindowExposed(app.mainWindows().first()));
    }

    // A tray host that comes up after the application: closing the last
    // window keeps the application, reachable from the tray icon.
    void aTrayHostStartedLaterKeepsTheAppAlive()
    {
        TempHome home;
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{true, false});
        MainWindow *w = app.openMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // Started only after the window is exposed, so the application has to notice a host
        // arriving while it runs.
        auto trayer = startTrayer();
        if (!trayer)
            QSKIP("no tray host (trayer) here");
        QTRY_VERIFY_WITH_TIMEOUT(app.trayIconVisible(), kLoadedWaitMs);
        // The close is queued to happen inside exec(), because a quit requested before the loop
        // runs has no effect. If closing did quit, exec() would return 0 before the second timer
        // gives 7.
        QTimer::singleShot(0, w, [w] { w->close(); });
        QTimer::singleShot(800, qApp, [] { QCoreApplication::exit(7); });
        QCOMPARE(QApplication::exec(), 7);
        QVERIFY(app.mainWindows().isEmpty());

        // A left click on the icon opens its menu.
        QWidget *icon = nullptr;
        // Looked up again on each poll, since Qt may create the icon's widget only some time after
        // the host appears. The assignment keeps the last one found for the click below.
        QTRY_VERIFY_WITH_TIMEOUT((icon = trayIconWidget()) && icon->isVisible(), kLoadedWaitMs);
        QMenu *menu = app.menuBarExtra()->menu();
        QVERIFY(!menu->isVisible());
        QTest::mouseClick(icon, Qt::LeftButton, {}, icon->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), kLoadedWaitMs);
        // An open popup grabs mouse and keyboard, so it is closed before the teardown.
        menu->hide();
    }

    // Last two: each runs the event loop until the application quits.

    // The tray host goes away during a recording: closing the last window
    // then quits, after the recording's file and meeting are finished.
    void trayHostGoneDuringARecordingQuitsOnClose()
    {
        TempHome home;
        AppState state;
        // Leaves the microphone as the only source, so the recording rests on the tone fed below.
        state.recorder()->setCaptureSystemAudio(false);
        TalvikMacApp app(&state, TalvikMacApp::Options{true, false});
        auto trayer = startTrayer();
        if (!trayer)
            QSKIP("no tray host (trayer) here");
        MainWindow *w = app.openMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTRY_VERIFY_WITH_TIMEOUT(app.trayIconVisible(), kLoadedWaitMs);
        state.startNewRecording();
        QTRY_VERIFY_WITH_TIMEOUT(state.recorder()->isRecording(), kLoadedWaitMs);
        // Read while the recording runs, when a draft exists to dereference; the saved meeting
        // must carry this same id.
        const QString id = *state.activeDraftID();
        QProcess pacat;
        QVERIFY2(feedMicrophone(pacat, 16), "pacat (pulseaudio-utils) is needed to feed the microphone");
        auto stopFeed = qScopeGuard([&pacat] {
            pacat.kill();
            pacat.waitForFinished();
        });
        // The deleter waits for the process to end, but the application learns of it through later
        // events, hence the poll. With the icon still there, closing the window would keep the
        // application running and the loop below would not end.
        trayer.reset(); // the panel goes away
        QTRY_VERIFY_WITH_TIMEOUT(!app.trayIconVisible(), kLoadedWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(state.recorder()->micLevel() > 0, kLoadedWaitMs); // the tone arrives
        // Recording for 8 s leaves 5 s of slack over the 3 s the saved meeting must have at least.
        QTRY_VERIFY_WITH_TIMEOUT(state.recorder()->elapsed() >= 8.0, kLoadedWaitMs);

        QTimer::singleShot(0, w, [w] { w->close(); });
        QCOMPARE(execUntilExit(), 0);
        QVERIFY(!state.recorder()->isRecording());
        // Read back from disk without a flush first: the quit itself has to have written the
        // meeting by the time the loop returns.
        QFile store(state.meetingsFile());
        QVERIFY(store.open(QIODevice::ReadOnly));
        const auto saved = RecordJson::decodeList<MeetingRecord>(store.readAll());
        QVERIFY(saved);
        // A single meeting is expected, the recorded one. The toast's text is printed on failure
        // because the application reports problems there.
        QVERIFY2(saved->size() == 1, qPrintable(state.toastMessage().value_or(QString())));
        QCOMPARE(saved->first().id, id);
        QVERIFY(saved->first().status != MeetingStatus::recording);
        QVERIFY2(saved->first().duration >= 3.0, qPrintable(QString::number(saved->first().duration)));
    }

    void closingTheLastWindowWithoutTrayQuitsAfterSaving()
    {
        Fixture f;
        // With a tray host the application would outlive its window, and the loop below would not
        // end by itself.
        QVERIFY(!f.app->trayIconVisible());
        // A change made just before the close; it must reach the people file through the quit, as
        // nothing here flushes the store.
        f.state->addPerson(QStringLiteral("박두리"), QString());
        QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
        QTimer::singleShot(0, f.window, [w = f.window] { w->close(); });
        const int rc = execUntilExit();
        QCOMPARE(rc, 0);
        // Exactly one signal means the quit sequence ran, and ran once. The spy has to exist
        // before the loop starts to see it.
        QCOMPARE(aboutToQuit.count(), 1);
        QFile people(f.state->peopleFile());
        QVERIFY(people.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(people.readAll()).contains(QStringLiteral("박두리")));
    }
};

// Creates the QApplication and runs the slots. The moc file has to be included below because the
// Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_ShellX11)
#include "tst_shell_x11.moc"
