// The global hotkeys and the floating panels on a real X server, with key
// presses sent from outside (xdotool) while another X client has the focus.

#include "X11Peer.h"
#include "shell/ShellFixtures.h"
#include "support/MicrophoneFeed.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/PermissionStatusItem.h"
#include "services/AudioCaptureEngine.h"
#include "services/GlobalHotkeyService.h"
#include "services/PermissionsService.h"
#include "ui/FlatButton.h"
#include "ui/panels/GlobalContextAssistantView.h"
#include "ui/panels/GlobalContextPanelController.h"
#include "ui/panels/LiveTranslatePanelController.h"
#include "ui/panels/PanelWidgets.h"
#include "ui/shell/MainShellView.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {

// Any name other than "live" gives the context panel, and callers rely on this by passing an empty
// string.
FloatingPanelController &controller(const QString &which)
{
    if (which == QLatin1String("live"))
        return LiveTranslatePanelController::shared();
    return GlobalContextPanelController::shared();
}

// Null as long as the panel's view does not exist, so callers toggle the panel first. Both views
// are looked up afresh on each call.
QLineEdit *panelField(const QString &which)
{
    if (which == QLatin1String("live")) {
        LiveTranslatePanelView *v = LiveTranslatePanelController::shared().view();
        return v ? v->inputField()->lineEdit() : nullptr;
    }
    GlobalContextAssistantView *v = GlobalContextPanelController::shared().view();
    return v ? v->requestField()->lineEdit() : nullptr;
}

// The hotkey row after a refresh (the first rows come once the sound server
// and the bus have answered).
std::optional<PermissionStatusItem> hotkeyRow(AppState &state)
{
    state.permissions()->refresh();
    if (!QTest::qWaitFor([&] { return !state.permissions()->items().isEmpty(); }, kLoadedWaitMs))
        return std::nullopt;
    for (const PermissionStatusItem &row : state.permissions()->items()) {
        // The row about the hotkeys goes by the id "accessibility"; its title is what speaks of
        // global shortcuts. A list without it gives an empty result, as does a list that stays
        // empty until the timeout.
        if (row.id == QLatin1String("accessibility"))
            return row;
    }
    return std::nullopt;
}

} // namespace

// Each test runs the whole application against a second X client, m_peer. That client takes the
// focus so the application is in the background, holds keys to provoke refusals, changes the
// keyboard mapping, and reads window data back from the server. init() makes the peer before the
// test body calls startApp(), which lets a test take a key before the application asks for it.
class HotkeysX11Test : public QObject {
    Q_OBJECT

    std::unique_ptr<ShellFixtures::AppWindow> m_app;
    // Must exist before startApp(), which hands it the focus.
    std::unique_ptr<X11Peer> m_peer;

    // The application with its main window shown (which installs the
    // hotkeys) and the other client's window in front.
    void startApp(const ShellFixtures::AppWindowOptions &options = {})
    {
        m_app = std::make_unique<ShellFixtures::AppWindow>(options);
        QVERIFY(QTest::qWaitForWindowExposed(m_app->window));
        m_peer->focus();
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->focusedWindow(), m_peer->window(), kLoadedWaitMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips every test in the class, so a machine without X or
        // xdotool reports no failures.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (DISPLAY)");
        // execute() gives a negative number when the program cannot be started, so a missing
        // xdotool is caught by the same comparison as a failing one.
        if (QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("version")}) != 0)
            QSKIP("needs xdotool");
    }
    void init()
    {
        m_peer = std::make_unique<X11Peer>();
        QVERIFY(m_peer->ok());
    }
    void cleanup()
    {
        // The application goes first, while the peer is still there. The service is shared and
        // outlives m_app, so it is stopped by hand to keep one test's hotkeys out of the next.
        m_app.reset();
        GlobalHotkeyService::shared().stop();
        m_peer.reset();
    }

    void hotkeyShowsAndHidesAPanel_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QRect>("geometry");
        // The sizes and places assume a 1440 x 900 screen area. The live panel sits at mid-height,
        // (900 - 320) / 2 = 290, with its right edge at 904 + 460 = 1364. The context panel is
        // centred across, (1440 - 520) / 2 = 460.
        QTest::newRow("live panel") << "super+alt+t" << "live" << QRect(904, 290, 460, 320);
        QTest::newRow("context panel") << "super+shift+g" << "context" << QRect(460, 220, 520, 340);
    }
    void hotkeyShowsAndHidesAPanel()
    {
        QFETCH(QString, keys);
        QFETCH(QString, panel);
        QFETCH(QRect, geometry);
        startApp();
        FloatingPanelController &c = controller(panel);
        QVERIFY(xdotool({QStringLiteral("key"), keys}));
        QTRY_VERIFY_WITH_TIMEOUT(c.isVisible(), kLoadedWaitMs);
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        // Asked of the server through the peer, so this is where the window really is and not what
        // Qt believes.
        QCOMPARE(m_peer->geometry(xcb_window_t(c.panel()->winId())), geometry);
        // Both focuses are needed before typing: xdotool's keys go to the window the server has
        // focused, and Qt then passes them to its own focus widget.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), panelField(panel), kLoadedWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->focusedWindow(), xcb_window_t(c.panel()->winId()), kLoadedWaitMs);
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("hello")}));
        QTRY_COMPARE_WITH_TIMEOUT(panelField(panel)->text(), QStringLiteral("hello"), kLoadedWaitMs);

        // This time the panel itself has the focus, so the hotkey must also work from there and
        // hide it.
        QVERIFY(xdotool({QStringLiteral("key"), keys}));
        QTRY_VERIFY_WITH_TIMEOUT(!c.isVisible(), kLoadedWaitMs);
    }

    // Caps Lock and Num Lock do not matter; other modifier sets are not hotkeys.
    void keyTable_data()
    {
        // An X key grab matches the exact modifier state, and Caps Lock and Num Lock are part of
        // that state. A grab for the plain combination alone would therefore miss these presses.
        // An empty lock column means no lock is switched on.
        QTest::addColumn<QString>("lock");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("Caps Lock, context") << "Caps_Lock" << "super+shift+g" << true;
        QTest::newRow("Num Lock, context") << "Num_Lock" << "super+shift+g" << true;
        QTest::newRow("both locks, context") << "Caps_Lock Num_Lock" << "super+shift+g" << true;
        QTest::newRow("Caps Lock, live") << "Caps_Lock" << "super+alt+t" << true;
        QTest::newRow("Num Lock, live") << "Num_Lock" << "super+alt+t" << true;
        QTest::newRow("Super+G") << "" << "super+g" << false;
        QTest::newRow("Ctrl+Super+Shift+G") << "" << "ctrl+super+shift+g" << false;
        QTest::newRow("Super+Alt+G") << "" << "super+alt+g" << false;
        QTest::newRow("Super+Shift+T") << "" << "super+shift+t" << false;
        QTest::newRow("Ctrl+Super+Alt+T") << "" << "ctrl+super+alt+t" << false;
    }
    void keyTable()
    {
        QFETCH(QString, lock);
        QFETCH(QString, keys);
        QFETCH(bool, toggles);
        startApp();
        // Skipping empty parts turns "" into no locks at all; otherwise it would give one empty
        // key name. "Caps_Lock Num_Lock" gives two.
        const QStringList locks = lock.split(u' ', Qt::SkipEmptyParts);
        for (const QString &l : locks)
            QVERIFY(xdotool({QStringLiteral("key"), l}));
        // The lock state belongs to the server and would stay on for later tests. Pressing each
        // lock key again switches it off, and the guard does so on an early return from a failed
        // check too.
        auto unlock = qScopeGuard([&locks] {
            for (const QString &l : locks)
                xdotool({QStringLiteral("key"), l});
        });
        QVERIFY(xdotool({QStringLiteral("key"), keys}));
        // The last letter picks the panel to watch: "super+alt+t" gives the live one,
        // "super+shift+g" the context one.
        FloatingPanelController &c = controller(keys.endsWith(u't') ? QStringLiteral("live") : QString());
        if (toggles) {
            QTRY_VERIFY_WITH_TIMEOUT(c.isVisible(), kLoadedWaitMs);
            return;
        }
        // Nothing happening cannot be polled for, so this gives a wrong reaction time to show,
        // then checks that none of the three hotkeys acted.
        QTest::qWait(400);
        QVERIFY(!GlobalContextPanelController::shared().isVisible());
        QVERIFY(!LiveTranslatePanelController::shared().isVisible());
        QVERIFY(!m_app->state->recorder()->isRecording());
    }

    // A held key repeats; only its first press counts. Quick presses all count.
    void aHeldKeyTogglesOnce()
    {
        startApp();
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("super+shift+g")}));
        QTest::qWait(1200); // past the server's auto-repeat delay
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("super+shift+g")}));
        QTRY_VERIFY_WITH_TIMEOUT(GlobalContextPanelController::shared().isVisible(), kLoadedWaitMs);
        QTest::qWait(300); // a repeat handled late would hide it again
        QVERIFY(GlobalContextPanelController::shared().isVisible());

        // Two quick presses (release and press within the same millisecond)
        // are two presses: shown, then hidden again.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("0"),
                         QStringLiteral("super+alt+t"), QStringLiteral("super+alt+t")}));
        // A hidden panel is also what no press at all would leave, so the wait asks for a panel
        // that has been created as well.
        QTRY_VERIFY_WITH_TIMEOUT(
            LiveTranslatePanelController::shared().panel() && !LiveTranslatePanelController::shared().isVisible(),
            kLoadedWaitMs);
        QTest::qWait(300);
        QVERIFY(!LiveTranslatePanelController::shared().isVisible());
    }

    // From a text field of the main window the hotkey toggles once and types
    // nothing; the menu's own key toggles once; repeated starts hold one set.
    void eachWayTogglesOnce()
    {
        startApp();
        MainWindow *w = m_app->window;
        auto *field = new QLineEdit(w->shell()->mainAreaView());
        field->setText(QStringLiteral("keep"));
        field->show();
        // The server's focus has to move from the peer to the main window first, since xdotool's
        // keys follow it; only then can the field get Qt's focus.
        m_peer->focus(xcb_window_t(w->winId()));
        QTRY_VERIFY_WITH_TIMEOUT(w->isActiveWindow(), kLoadedWaitMs);
        field->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), field, kLoadedWaitMs);

        FloatingPanelController &c = GlobalContextPanelController::shared();
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("super+shift+g")}));
        QTRY_VERIFY_WITH_TIMEOUT(c.isVisible(), kLoadedWaitMs);
        // Time for a second toggle to arrive, had the same press been handled twice; it would hide
        // the panel again.
        QTest::qWait(200);
        QVERIFY(c.isVisible());
        QCOMPARE(field->text(), QStringLiteral("keep"));
        c.toggle(m_app->state.get());
        QVERIFY(!c.isVisible());

        // The panel took the focus when it opened, so the main window needs it back for the menu's
        // key to reach its shortcut.
        m_peer->focus(xcb_window_t(w->winId()));
        QTRY_VERIFY_WITH_TIMEOUT(w->isActiveWindow(), kLoadedWaitMs);
        field->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), field, kLoadedWaitMs);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+g")}));
        QTRY_VERIFY_WITH_TIMEOUT(c.isVisible(), kLoadedWaitMs);
        QTest::qWait(200);
        QVERIFY(c.isVisible());
        QCOMPARE(field->text(), QStringLiteral("keep"));

        // The panel is open from the menu step, so one toggle hides it. If every start added its
        // own handling, the first start and these three would toggle four times and leave it open.
        for (int i = 0; i < 3; ++i)
            GlobalHotkeyService::shared().start(m_app->state.get());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("super+shift+g")}));
        QTRY_VERIFY_WITH_TIMEOUT(!c.isVisible(), kLoadedWaitMs);
        QTest::qWait(300);
        QVERIFY(!c.isVisible());
    }

    // Another program holds Super+Alt+T: the rest still works, the user is
    // told once, and the next start takes the key once it is free.
    void aRefusedGrab()
    {
        // Taken before startApp(), so the application's very first start meets a key that is
        // already held; X refuses a second client the same grab.
        QVERIFY(m_peer->grabSuperAlt('t'));
        startApp();
        AppState &state = *m_app->state;
        const QString message =
            QStringLiteral("전역 단축키 Super+Alt+T를 다른 프로그램이 사용 중이라 등록하지 못했습니다.");
        QCOMPARE(state.toastMessage(), std::optional<QString>(message));
        QCOMPARE(GlobalHotkeyService::shared().refusedKeys(), QStringList{QStringLiteral("Super+Alt+T")});
        // One missing key out of three is enough for the row to read as not granted.
        QVERIFY(!hotkeyRow(state)->granted);

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("super+alt+t")})); // goes to the holder
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("super+shift+g")}));
        QTRY_VERIFY_WITH_TIMEOUT(GlobalContextPanelController::shared().isVisible(), kLoadedWaitMs);
        // No wait is needed: Super+Alt+T was sent before the key that has just opened the context
        // panel.
        QVERIFY(!LiveTranslatePanelController::shared().isVisible());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("super+alt+r")}));
        // A recording that cannot start shows up as a different toast, so the wait ends on either
        // outcome and the next check prints the toast as the reason.
        QTRY_VERIFY_WITH_TIMEOUT(state.recorder()->isRecording() || state.toastMessage() != message, kLoadedWaitMs);
        QVERIFY2(state.recorder()->isRecording(), qPrintable(state.toastMessage().value_or(QString())));
        state.stopRecording();
        QTRY_VERIFY_WITH_TIMEOUT(!state.recorder()->isRecording(), kLoadedWaitMs);

        // The same refusal again is not said again.
        QSignalSpy toasts(&state, &AppState::toastMessageChanged);
        // The peer still holds the key, so this start is refused just like the first.
        GlobalHotkeyService::shared().start(&state);
        QCOMPARE(toasts.count(), 0);

        m_peer->ungrab();
        GlobalHotkeyService::shared().start(&state);
        // Checked without waiting, as start() has settled the grabs by the time it returns.
        QVERIFY(GlobalHotkeyService::shared().allGrabsHeld());
        QVERIFY(GlobalHotkeyService::shared().refusedKeys().isEmpty());
        QVERIFY(hotkeyRow(state)->granted);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("super+alt+t")}));
        QTRY_VERIFY_WITH_TIMEOUT(LiveTranslatePanelController::shared().isVisible(), kLoadedWaitMs);
    }

    // Keys another program holds are named in the permission row; once it
    // lets them go, "권한 상태 새로고침" takes them and the row reads as
    // granted, and the keys work.
    void aRefreshTakesKeysLetGo()
    {
        QVERIFY(m_peer->grabSuperAlt('t'));
        QVERIFY(m_peer->grabSuperAlt('r'));
        startApp();
        AppState &state = *m_app->state;
        std::optional<PermissionStatusItem> row = hotkeyRow(state);
        QVERIFY(row);
        QVERIFY(!row->granted);
        // The title lists all three hotkeys whatever their state; only the detail below names the
        // two that were refused.
        QCOMPARE(row->title, QStringLiteral("전역 단축키 (X11 세션 · Super+Shift+G · Super+Alt+T · Super+Alt+R)"));
        QVERIFY2(row->detail.endsWith(QStringLiteral("등록하지 못한 단축키: Super+Alt+T, Super+Alt+R")),
                 qPrintable(row->detail));

        m_peer->ungrab();
        // The refresh button is on the settings page, which has to be showing before the button
        // can be clicked.
        state.setActiveSpace(WorkspaceSpace::settings);
        auto *refresh = m_app->window->findChild<FlatButton *>(QStringLiteral("refreshPermissions"));
        QVERIFY(refresh);
        QTRY_VERIFY_WITH_TIMEOUT(refresh->isVisible(), kLoadedWaitMs);
        QTest::mouseClick(refresh, Qt::LeftButton);
        QVERIFY(GlobalHotkeyService::shared().allGrabsHeld());
        // Reads the rows directly, because hotkeyRow() would refresh once more and hide whether
        // the click alone had updated them.
        for (const PermissionStatusItem &item : state.permissions()->items()) {
            if (item.id != QLatin1String("accessibility"))
                continue;
            QVERIFY(item.granted);
            QCOMPARE(item.detail, QStringLiteral("다른 앱에서 작업 중 전역 맥락 도우미 및 통역 패널 즉시 호출"));
        }
        // The click was made in the application, so the peer is put in front again to test the key
        // from another program.
        m_peer->focus();
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->focusedWindow(), m_peer->window(), kLoadedWaitMs);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("super+alt+t")}));
        QTRY_VERIFY_WITH_TIMEOUT(LiveTranslatePanelController::shared().isVisible(), kLoadedWaitMs);
    }

    // A keyboard mapping change grabs again: once no key carries the letter
    // G (as on a layout without Latin letters) that hotkey is not held and
    // nothing is reported refused; the letter back, it is held again.
    void aMappingChangeGrabsAgain()
    {
        startApp();
        GlobalHotkeyService &service = GlobalHotkeyService::shared();
        QVERIFY(service.allGrabsHeld());
        // The mapping belongs to the server and is shared by all clients, so it must be put back
        // even when a check fails. On the normal path restoreKey() runs twice, here and below, so
        // a second call has to be harmless.
        auto restore = qScopeGuard([this] { m_peer->restoreKey(); });
        QVERIFY(m_peer->remapKey('g', 0x6c7 /* Cyrillic_ghe */));
        // Not held and refused are separate states: without a key for G there is nothing to grab,
        // so allGrabsHeld() turns false while refusedKeys() stays empty. The permission row
        // follows the first.
        QTRY_VERIFY_WITH_TIMEOUT(!service.allGrabsHeld(), kLoadedWaitMs);
        QVERIFY(service.refusedKeys().isEmpty());
        QVERIFY(!hotkeyRow(*m_app->state)->granted);

        m_peer->restoreKey();
        QTRY_VERIFY_WITH_TIMEOUT(service.allGrabsHeld(), kLoadedWaitMs);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("super+shift+g")}));
        QTRY_VERIFY_WITH_TIMEOUT(GlobalContextPanelController::shared().isVisible(), kLoadedWaitMs);
    }

    void recordingHotkeyStartsAndStops()
    {
        startApp();
        AppState &state = *m_app->state;
        QStringList toasts; // said on the way, for the failure message
        connect(&state, &AppState::toastMessageChanged, this, [&] {
            if (state.toastMessage())
                toasts << *state.toastMessage();
        });
        QProcess pacat;
        QVERIFY2(feedMicrophone(pacat, 16), "pacat (pulseaudio-utils) is needed to feed the microphone");
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("super+alt+r")}));
        QTRY_VERIFY_WITH_TIMEOUT(state.recorder()->isRecording() || state.toastMessage(), kLoadedWaitMs);
        QVERIFY2(state.recorder()->isRecording(), qPrintable(state.toastMessage().value_or(QString())));
        QTRY_VERIFY_WITH_TIMEOUT(
            !state.meetings().isEmpty() && state.meetings().first().status == MeetingStatus::recording, kLoadedWaitMs);
        // Kept so that the same meeting can be looked up after the stop, whatever its place in the
        // list by then.
        const QString id = state.meetings().first().id;
        // Eight seconds on the recorder's clock against the three asked of the saved duration
        // below, which leaves room for sound that arrives late.
        QTRY_VERIFY_WITH_TIMEOUT(state.recorder()->elapsed() >= 8.0, kLoadedWaitMs);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("super+alt+r")}));
        QTRY_VERIFY_WITH_TIMEOUT(!state.recorder()->isRecording(), kLoadedWaitMs);
        // The recorder stops before the meeting leaves its recording status, so the two are waited
        // for separately. The lookup can give null and is tested first.
        QTRY_VERIFY2_WITH_TIMEOUT(state.meeting(id) && state.meeting(id)->status != MeetingStatus::recording,
            qPrintable(toasts.join(u'|')), kLoadedWaitMs);
        QVERIFY2(state.meeting(id)->duration >= 3.0, qPrintable(QString::number(state.meeting(id)->duration)));
        // pacat would go on feeding the microphone; waiting lets it end before its QProcess is
        // destroyed.
        pacat.kill();
        pacat.waitForFinished();
    }

    // The panel window: its X11 properties, the close button, the drag and
    // the place it comes back to, with the typed text kept.
    void panelWindow()
    {
        startApp();
        AppState *state = m_app->state.get();
        GlobalContextPanelController &c = GlobalContextPanelController::shared();
        c.toggle(state);
        FloatingPanel *panel = c.panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        // The panel must not count as a window that keeps the application running once the main
        // window is closed.
        QVERIFY(!panel->testAttribute(Qt::WA_QuitOnClose));
        const xcb_window_t win = xcb_window_t(panel->winId());
        const QList<uint32_t> states = m_peer->property(win, "_NET_WM_STATE");
        // The property holds a list of atoms, so each name is turned into its atom before it is
        // looked up.
        for (const char *s : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
            QVERIFY2(states.contains(m_peer->atom(s)), s);
        // All bits set is the window manager convention for a window shown on every desktop.
        QCOMPARE(m_peer->property(win, "_NET_WM_DESKTOP"), QList<uint32_t>{0xFFFFFFFFu});

        panelField(QString())->setText(QStringLiteral("초안 요청"));
        // Drag the background (below the header, left of the fields' ends).
        const QPoint grip(6, 100);
        QTest::mousePress(panel, Qt::LeftButton, {}, grip);
        QTest::mouseMove(panel, grip + QPoint(60, 40));
        QTest::mouseRelease(panel, Qt::LeftButton, {}, grip + QPoint(60, 40));
        // The panel moves by the same distance as the mouse: 460 + 60 = 520 and 220 + 40 = 260.
        QTRY_COMPARE_WITH_TIMEOUT(panel->pos(), QPoint(520, 260), kLoadedWaitMs);

        QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), kLoadedWaitMs);
        c.toggle(state);
        // Closing only hides the panel. The same object comes back, which is why win still names
        // its window and the draft text is still there.
        QCOMPARE(c.panel(), panel);
        QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), kLoadedWaitMs);
        // Showing it places it anew at its usual spot, so the dragged position of 520, 260 is not
        // kept.
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->geometry(win), QRect(460, 220, 520, 340), kLoadedWaitMs);
        QCOMPARE(panelField(QString())->text(), QStringLiteral("초안 요청"));
    }
};

// Creates the QApplication the widgets need and runs the slots. The .moc is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(HotkeysX11Test)
#include "tst_hotkeys_x11.moc"
