// The main window driven by key presses and clicks: menu commands, rail and
// side-panel buttons, view recreation, the toast, the tray menu, bringing a
// window forward and the quit path.

#include "ShellFixtures.h"
#include "support/FileFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "services/EdgeRailWindowController.h"
#include "services/GlobalHotkeyService.h"
#include "ui/TalvikTheme.h"
#include "ui/palette/CommandPaletteOverlay.h"
#include "ui/shell/MainShellView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MenuBarExtra.h"
#include "ui/shell/QuitSignals.h"
#include "ui/shell/SpacesRail.h"
#include "ui/shell/TalvikMacApp.h"
#include "ui/shell/ToastCapsule.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <QProcess>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

class tst_ShellCommands : public QObject {
    Q_OBJECT

    struct Fixture : ShellFixtures::AppWindow {
        Fixture() : AppWindow({.manualClock = true, .meetings = std::nullopt})
        {
            QApplication::setActiveWindow(window);
            QVERIFY(QTest::qWaitForWindowActive(window));
        }
        MainShellView *shell() const { return window->shell(); }
        QAbstractButton *button(const QString &name) const
        {
            return window->findChild<QAbstractButton *>(name);
        }
    };

private Q_SLOTS:
    void initTestCase()
    {
        TalvikTheme::applyApplicationLook(*qApp);
        // This run may have been started with them ignored (nohup, a
        // background job), which the quit signals would then keep.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
    }

    void menuKeysChangeTheSharedState()
    {
        Fixture f;
        AppState &s = *f.state;

        QTest::keyClick(f.window, Qt::Key_K, Qt::ControlModifier);
        QVERIFY(s.showCommandPalette());
        QVERIFY(f.shell()->palette());
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), f.shell()->palette()->searchField(), kLoadedWaitMs);
        // With the search field focused, Ctrl+K still toggles (a line edit
        // would otherwise take it as "delete to end of line").
        QTest::keyClicks(f.shell()->palette()->searchField(), QStringLiteral("abc"));
        f.shell()->palette()->searchField()->setCursorPosition(0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
        QVERIFY(!s.showCommandPalette());
        QTRY_VERIFY_WITH_TIMEOUT(!f.shell()->palette(), kLoadedWaitMs);

        QTest::keyClick(f.window, Qt::Key_BracketLeft, Qt::ControlModifier);
        QVERIFY(s.sidebarCollapsed());
        QTRY_VERIFY_WITH_TIMEOUT(!f.shell()->sidePanel()->isVisible(), kLoadedWaitMs);
        QTest::keyClick(f.window, Qt::Key_BracketLeft, Qt::ControlModifier);
        QVERIFY(!s.sidebarCollapsed());

        s.setSidebarCollapsed(true);
        QSignalSpy spaceSpy(&s, &AppState::activeSpaceChanged);
        QTest::keyClick(f.window, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(s.activeSpace(), WorkspaceSpace::models);
        QCOMPARE(spaceSpy.count(), 1);
        // Again while already there: nothing changes, nobody is notified.
        QTest::keyClick(f.window, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(spaceSpy.count(), 1);
        QVERIFY(s.sidebarCollapsed());
    }

    void commandKeysReachTheMenuFromAnyTextField()
    {
        Fixture f;
        auto *field = new QLineEdit(f.shell()->mainAreaView());
        field->show();
        field->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), field, kLoadedWaitMs);
        QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier);
        QVERIFY(f.state->showCommandPalette());
    }

    void menuTitlesAndKeys()
    {
        Fixture f;
        using C = ShellCommands::Command;
        const QList<std::pair<C, QString>> expected = {
            {C::record, QStringLiteral("새 회의 녹음")},
            {C::quickSearch, QStringLiteral("빠른 검색")},
            {C::openModelHub, QStringLiteral("Model Hub 열기")},
            {C::liveTranslate, QStringLiteral("실시간 음성 통역 · Qwen3-TTS")},
            {C::contextAssistant, QStringLiteral("회의 문맥 어시스턴트")},
            {C::toggleSidebar, QStringLiteral("사이드바 접기/펼치기")},
        };
        const QStringList keys = {QStringLiteral("Ctrl+R"), QStringLiteral("Ctrl+K"), QStringLiteral("Ctrl+Shift+M"),
                                  QStringLiteral("Ctrl+Shift+T"), QStringLiteral("Ctrl+Shift+G"),
                                  QStringLiteral("Ctrl+[")};
        for (int i = 0; i < expected.size(); ++i) {
            QAction *a = f.window->commandAction(expected[i].first);
            QVERIFY(a);
            QCOMPARE(a->text(), expected[i].second);
            QCOMPARE(a->shortcut().toString(QKeySequence::PortableText), keys[i]);
        }
        // The recording title while recording (paused or not).
        QCOMPARE(ShellCommands::title(C::record, true), QStringLiteral("녹음 종료하고 받아쓰기"));
        QCOMPARE(f.window->quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    }

    void railAndHeaderButtons()
    {
        Fixture f;
        AppState &s = *f.state;
        s.setSidebarCollapsed(true);
        // The active workspace's button reopens a collapsed panel and changes nothing else.
        QSignalSpy spaceSpy(&s, &AppState::activeSpaceChanged);
        QTest::mouseClick(f.button(QStringLiteral("rail.meetings")), Qt::LeftButton);
        QVERIFY(!s.sidebarCollapsed());
        QCOMPARE(spaceSpy.count(), 0);

        // Engine and account buttons switch workspace and leave a collapsed panel collapsed.
        s.setSidebarCollapsed(true);
        QTest::mouseClick(f.button(QStringLiteral("rail.engine")), Qt::LeftButton);
        QCOMPARE(s.activeSpace(), WorkspaceSpace::models);
        QVERIFY(s.sidebarCollapsed());
        QTest::mouseClick(f.button(QStringLiteral("rail.account")), Qt::LeftButton);
        QCOMPARE(s.activeSpace(), WorkspaceSpace::settings);
        QVERIFY(s.sidebarCollapsed());

        QTest::mouseClick(f.button(QStringLiteral("rail.people")), Qt::LeftButton);
        QCOMPARE(s.activeSpace(), WorkspaceSpace::people);
        QVERIFY(!s.sidebarCollapsed());

        QTest::mouseClick(f.button(QStringLiteral("panel.search")), Qt::LeftButton);
        QVERIFY(s.showCommandPalette());
        s.setShowCommandPalette(false);
        QTest::mouseClick(f.button(QStringLiteral("panel.collapse")), Qt::LeftButton);
        QVERIFY(s.sidebarCollapsed());
        QCOMPARE(f.shell()->size().width() >= 960, true);
    }

    void workspaceViewsAreBuiltAnew()
    {
        Fixture f;
        AppState &s = *f.state;
        QPointer<QWidget> side = f.shell()->sidePanelView();
        QPointer<QWidget> main = f.shell()->mainAreaView();
        QVERIFY(side && main);

        s.setSearchQuery(QStringLiteral("kept"));
        s.setActiveSpace(WorkspaceSpace::sync);
        QTRY_VERIFY_WITH_TIMEOUT(!side && !main, kLoadedWaitMs);
        QVERIFY(f.shell()->sidePanelView() && f.shell()->mainAreaView());
        s.setActiveSpace(WorkspaceSpace::meetings);
        QCOMPARE(s.searchQuery(), QStringLiteral("kept"));

        // Collapsing discards the side-panel view; reopening builds a new one.
        side = f.shell()->sidePanelView();
        main = f.shell()->mainAreaView();
        s.setSidebarCollapsed(true);
        QTRY_VERIFY_WITH_TIMEOUT(!side, kLoadedWaitMs);
        QVERIFY(!f.shell()->sidePanelView());
        s.setSidebarCollapsed(false);
        QVERIFY(f.shell()->sidePanelView());
        QVERIFY(main); // the main area stays
    }

    void showingAWindowPlacesTheRailAndInstallsHotkeys()
    {
        const int rail = EdgeRailWindowController::shared().applyCount();
        const int keys = GlobalHotkeyService::shared().startCount();
        Fixture f;
        QCOMPARE(EdgeRailWindowController::shared().applyCount(), rail + 1);
        QCOMPARE(GlobalHotkeyService::shared().startCount(), keys + 1);
        MainWindow *second = f.app->openMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(second));
        QCOMPARE(EdgeRailWindowController::shared().applyCount(), rail + 2);
        QCOMPARE(GlobalHotkeyService::shared().startCount(), keys + 2);
        QCOMPARE(f.app->mainWindows().size(), 2);
    }

    void toastComesAndGoesAndLetsClicksThrough()
    {
        Fixture f;
        AppState &s = *f.state;
        s.showToast(QStringLiteral("첫 번째"));
        ToastCapsule *toast = f.shell()->toast();
        QVERIFY(toast->isVisible());
        f.clock->advance(2000);
        s.showToast(QStringLiteral("두 번째 알림"));
        QCOMPARE(toast->text(), QStringLiteral("두 번째 알림"));
        f.clock->advance(2000);
        QVERIFY(toast->isVisible()); // the first text's clearing does not remove the second
        // Over the open palette, a click on the toast reaches the backdrop
        // beneath it, which closes the palette.
        s.setShowCommandPalette(true);
        QVERIFY(toast->isVisible());
        const QPoint centre = toast->geometry().center();
        QWidget *under = f.shell()->childAt(centre);
        QVERIFY(under);
        QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(f.shell(), centre));
        QVERIFY(!s.showCommandPalette());
        f.clock->advance(1600);
        QVERIFY(!s.toastMessage());
        QTRY_VERIFY_WITH_TIMEOUT(!toast->isVisible(), kLoadedWaitMs);
    }

    void avatarInitial_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("initial");
        QTest::newRow("signed out") << false << QString() << QStringLiteral("T");
        QTest::newRow("lower-case k") << true << QStringLiteral("kim@example.com") << QStringLiteral("K");
        QTest::newRow("empty address") << true << QString() << QStringLiteral("T");
        QTest::newRow("sharp s becomes two letters") << true << QStringLiteral("ßig@example.com") << QStringLiteral("SS");
        QTest::newRow("hangul") << true << QStringLiteral("김@example.com") << QStringLiteral("김");
        QTest::newRow("combining mark stays with its letter")
            << true << QStringLiteral("e\u0301x@example.com") << QStringLiteral("E\u0301");
    }
    void avatarInitial()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, email);
        QFETCH(QString, initial);
        QCOMPARE(SpacesRail::avatarInitial(signedIn ? &email : nullptr), initial);
    }

    void trayMenu_data()
    {
        using Item = MenuBarExtra::Item;
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("tooltip");
        const QStringList tail = {QString(), QStringLiteral("엔진: Whisper Small"), QStringLiteral("Talvik 열기"),
                                  QStringLiteral("Model Hub"), QString(), QStringLiteral("종료")};
        QTest::newRow("idle") << false << false << 0.0 << (QStringList{QStringLiteral("새 회의 녹음 시작")} + tail)
                              << QStringLiteral("Talvik");
        QTest::newRow("recording")
            << true << false << 309.4
            << (QStringList{QStringLiteral("녹음 중 · 05:09"), QStringLiteral("일시정지"),
                            QStringLiteral("녹음 종료하고 받아쓰기")}
                + tail)
            << QStringLiteral("Talvik · 녹음 중 · 05:09");
        QTest::newRow("paused over an hour")
            << true << true << 3723.0
            << (QStringList{QStringLiteral("녹음 중 · 1:02:03"), QStringLiteral("계속 녹음"),
                            QStringLiteral("녹음 종료하고 받아쓰기")}
                + tail)
            << QStringLiteral("Talvik · 녹음 중 · 1:02:03");
        Q_UNUSED(Item::status);
    }
    void trayMenu()
    {
        QFETCH(bool, recording);
        QFETCH(bool, paused);
        QFETCH(double, elapsed);
        QFETCH(QStringList, texts);
        QFETCH(QString, tooltip);
        const ServiceLinks::RecorderState rec{recording, paused, elapsed};
        QStringList got;
        for (const auto &item : MenuBarExtra::items(rec, QStringLiteral("Whisper Small")))
            got << item.text;
        QCOMPARE(got, texts);
        QCOMPARE(MenuBarExtra::toolTip(rec), tooltip);
        QCOMPARE(MenuBarExtra::symbol(rec), recording ? QStringLiteral("record.circle.fill") : QStringLiteral("waveform"));
    }

    void trayItemsActOnTheApp()
    {
        TempHome home;
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{true, false});
        QMenu *menu = app.menuBarExtra()->menu();
        auto action = [menu](const QString &id) { return menu->findChild<QAction *>(QStringLiteral("tray.") + id); };
        QVERIFY(action(QStringLiteral("record.start")));
        QVERIFY(!action(QStringLiteral("engine"))->isEnabled());

        // "Model Hub" with no window open: switches and creates a window to
        // show it in, since the menus live in the window on Linux.
        QVERIFY(app.mainWindows().isEmpty());
        action(QStringLiteral("models"))->trigger();
        QCOMPARE(state.activeSpace(), WorkspaceSpace::models);
        QCOMPARE(app.mainWindows().size(), 1);
        MainWindow *w = app.mainWindows().first();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // "Talvik 열기" fronts the existing window rather than making another.
        action(QStringLiteral("open"))->trigger();
        QCOMPARE(app.mainWindows().size(), 1);
        QCOMPARE(app.mainWindows().first(), w);
        w->close();
        QTRY_VERIFY_WITH_TIMEOUT(app.mainWindows().isEmpty(), kLoadedWaitMs);
        action(QStringLiteral("open"))->trigger();
        QCOMPARE(app.mainWindows().size(), 1);
    }

    void quitWritesTheStoreFirst()
    {
        TempHome home;
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{false, false});
        state.addPerson(QStringLiteral("김하나"), QStringLiteral("한빛상사"));
        // Through the menu's Quit, as Ctrl+Q does.
        MainWindow *w = app.openMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // The quit ends the event loop once its saves are done: until then the
        // file may still be on its way to the disk.
        QTimer::singleShot(0, w->quitAction(), &QAction::trigger);
        QCOMPARE(execUntilExit(), 0);
        QFile people(state.peopleFile());
        QVERIFY(people.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(people.readAll()).contains(QStringLiteral("김하나")));
    }

    // A quit during the import of a 2 GB file stops the copy: the event loop
    // ends within a second, the worker pool is soon idle, and neither the
    // part file nor a copy without a meeting is left in the audio folder.
    void quitDuringAnImportLeavesNoCopy()
    {
        TempHome home;
        QTemporaryDir src;
        const QString video = src.filePath(QStringLiteral("전사 회의 녹화.mp4"));
        QVERIFY(makeSparseFile(video, qint64(2) << 30));

        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{false, false});
        MainWindow *w = app.openMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QDir audio(state.audioDir());
        auto audioFiles = [&] { return audio.entryList(QDir::Files | QDir::Hidden | QDir::System); };
        state.importAudioFiles({video});
        QVERIFY(QTest::qWaitFor([&] { return !audioFiles().isEmpty(); }, kLoadedWaitMs)); // the copy is under way

        QElapsedTimer quitting;
        QTimer::singleShot(0, w, [&] {
            quitting.start();
            w->quitAction()->trigger();
        });
        QCOMPARE(execUntilExit(), 0);
        const qint64 loopMs = quitting.elapsed();
        // What main() does next; a copy left running would end only now.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kLoadedWaitMs));
        const qint64 drainedMs = quitting.elapsed();
        qInfo("quit after %lld ms, worker pool idle after %lld ms", loopMs, drainedMs);

        QCOMPARE(audioFiles(), QStringList());
        QVERIFY(state.meetings().isEmpty());
        QFile store(state.meetingsFile());
        if (store.open(QIODevice::ReadOnly))
            QCOMPARE(RecordJson::decodeList<MeetingRecord>(store.readAll()), std::optional(QList<MeetingRecord>()));
        // Generous bounds for a busy machine; the copy stops at its next block.
        QVERIFY2(loopMs < 3000 && drainedMs < 5000,
                 qPrintable(QStringLiteral("quit after %1 ms, pool idle after %2 ms").arg(loopMs).arg(drainedMs)));
        // Files dropped while quitting are not taken.
        state.importAudioFiles({video});
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kLoadedWaitMs));
        QCOMPARE(audioFiles(), QStringList());
    }

    // A quit while the import copy waits in the open of a source that never
    // answers (a hung network or USB mount): the process ends within 5 s of
    // the quit, with the store written and the lock given back. The source
    // holds a write lease: the copy's open for reading waits until the lease
    // is given up, as on a hung mount.
    void quitEndsTheProcessWhileACopyHangs()
    {
        TempHome home;
        QTemporaryDir src;
        const QString source = src.filePath(QStringLiteral("멈춘 녹음.m4a"));
        QVERIFY(makeSparseFile(source, 1 << 20));
        // The lease's break notice is not for this process to act on.
        ::signal(SIGIO, SIG_IGN);
        const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        auto unlease = qScopeGuard([fd] { ::close(fd); });
        if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0)
            QSKIP("this file system gives no leases");

        QProcess app;
        app.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/stuck_import_app"));
        app.setArguments({source});
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        auto stop = qScopeGuard([&app] {
            app.kill();
            app.waitForFinished();
        });
        app.start();
        QVERIFY(app.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += app.readAllStandardOutput()).contains("quitting") || app.state() != QProcess::Running,
            kLoadedWaitMs);
        QVERIFY(out.contains("quitting"));
        QElapsedTimer quitting;
        quitting.start();
        // Well below the 45 s after which the kernel breaks the lease and the open returns.
        QVERIFY2(app.waitForFinished(kLoadedWaitMs), "the process outlived its quit");
        qInfo("ended %lld ms after the quit", static_cast<long long>(quitting.elapsed()));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        // The lock was given back: the next start takes it at once.
        QVERIFY(!QFile::exists(home.appSupportDir() + QStringLiteral("/.talvik.lock")));
    }

    // The application started with a hang-up or an interrupt ignored (nohup,
    // a background job) keeps it ignored: such a signal leaves it running,
    // answering a second start, while SIGTERM still ends it in order.
    void ignoredSignalsStayIgnored_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void ignoredSignalsStayIgnored()
    {
        QFETCH(int, sig);
        TempHome home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A work folder of its own (a start-up empties it); the session's sound server.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("PULSE_SERVER"),
            QStringLiteral("unix:") + qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/native"));
        env.insert(QStringLiteral("TALVIK_MARK_FIRST_PAINT"), QStringLiteral("1"));
        const QString talvik = QCoreApplication::applicationDirPath() + QStringLiteral("/../../talvik");
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProgram(talvik);
        app.setChildProcessModifier([sig] { ::signal(sig, SIG_IGN); });
        QByteArray err;
        connect(&app, &QProcess::readyReadStandardError, this, [&] { err += app.readAllStandardError(); });
        auto stop = qScopeGuard([&app] {
            app.kill();
            app.waitForFinished();
        });
        app.start();
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            err.contains("talvik: first paint") || app.state() != QProcess::Running, kLoadedWaitMs);
        QVERIFY2(err.contains("talvik: first paint"), err.constData());
        // The kernel drops a signal that the process ignores.
        QFile status(QStringLiteral("/proc/%1/status").arg(app.processId()));
        QVERIFY(status.open(QIODevice::ReadOnly));
        const QByteArray text = status.readAll();
        const qsizetype at = text.indexOf("SigIgn:");
        QVERIFY(at >= 0);
        const QByteArray mask = text.mid(at + 7, text.indexOf('\n', at) - at - 7).trimmed();
        QVERIFY2(mask.toULongLong(nullptr, 16) & (quint64(1) << (sig - 1)), "SigIgn: " + mask);

        ::kill(pid_t(app.processId()), sig);
        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(talvik, QStringList());
        QVERIFY(second.waitForFinished(kLoadedWaitMs));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(app.state(), QProcess::Running);

        app.terminate();
        QVERIFY(app.waitForFinished(kLoadedWaitMs));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    void terminationSignalsArriveOnTheEventLoop_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void terminationSignalsArriveOnTheEventLoop()
    {
        QFETCH(int, sig);
        int calls = 0;
        QVERIFY(QuitSignals::install([&calls] { ++calls; }));
        ::raise(sig);
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kLoadedWaitMs);
        QuitSignals::install({});
    }
};

QTEST_MAIN(tst_ShellCommands)
#include "tst_shell_commands.moc"
