// Without an X server the hotkeys are seen by an application event filter
// while this program has the focus; the panels' placement and the case of
// no screen at all.

#include "shell/ShellFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "services/GlobalHotkeyService.h"
#include "ui/panels/GlobalContextPanelController.h"
#include "ui/panels/PanelHotkeys.h"
#include "ui/shell/MainShellView.h"
#include "ui/shell/ShellCommands.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using Hotkey = GlobalHotkeyService::Hotkey;
// Makes the optional hotkey a type that QTest::addColumn and QFETCH can carry; an empty optional
// in a row means the combination must trigger nothing.
Q_DECLARE_METATYPE(std::optional<GlobalHotkeyService::Hotkey>)

class HotkeysLocalTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // Runs after each data row. The service and the controller are shared objects that outlive
        // a test, while keyTable leaves a handler that refers to its own local list, so the
        // service is stopped and the normal handling installed again. The last line drops the
        // screen area placement() put in.
        GlobalHotkeyService::shared().stop();
        PanelHotkeys::install();
        GlobalContextPanelController::shared().setAvailableAreaForTesting({});
    }

    void keyTable_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<std::optional<Hotkey>>("hotkey");
        const auto meta = Qt::MetaModifier;
        QTest::newRow("Super+Shift+G") << int(Qt::Key_G) << (meta | Qt::ShiftModifier) << std::optional(Hotkey::contextPanel);
        QTest::newRow("Super+Alt+T") << int(Qt::Key_T) << (meta | Qt::AltModifier) << std::optional(Hotkey::livePanel);
        QTest::newRow("Super+Alt+R") << int(Qt::Key_R) << (meta | Qt::AltModifier) << std::optional(Hotkey::record);
        // The keypad flag does not count as a modifier here, while the extra Ctrl in the next row
        // makes it a different combination.
        QTest::newRow("keypad Super+Alt+T") << int(Qt::Key_T) << (meta | Qt::AltModifier | Qt::KeypadModifier)
                                            << std::optional(Hotkey::livePanel);
        QTest::newRow("Ctrl+Super+Alt+T") << int(Qt::Key_T) << (meta | Qt::AltModifier | Qt::ControlModifier)
                                          << std::optional<Hotkey>();
        QTest::newRow("Super+Alt+G") << int(Qt::Key_G) << (meta | Qt::AltModifier) << std::optional<Hotkey>();
        // Qt::MetaModifier alone is a single enum value, so it is converted to the flags type the
        // column was declared with.
        QTest::newRow("Super+G") << int(Qt::Key_G) << Qt::KeyboardModifiers(meta) << std::optional<Hotkey>();
        QTest::newRow("Super+Shift+T") << int(Qt::Key_T) << (meta | Qt::ShiftModifier) << std::optional<Hotkey>();
        QTest::newRow("Ctrl+Shift+T (the menu's)") << int(Qt::Key_T) << (Qt::ControlModifier | Qt::ShiftModifier)
                                                   << std::optional<Hotkey>();
    }
    // A hotkey pressed in a text field acts once and types nothing; any
    // other combination passes on.
    void keyTable()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(std::optional<Hotkey>, hotkey);
        ShellFixtures::AppWindow app;
        QVERIFY(QTest::qWaitForWindowExposed(app.window));
        QList<Hotkey> seen;
        // Replaces the handler that showing the window installed, so a hotkey is recorded here
        // instead of opening a panel or starting a recording.
        GlobalHotkeyService::shared().setHandler([&seen](Hotkey h, AppState *, unsigned int) { seen.append(h); });
        auto *field = new QLineEdit(app.window->shell()->mainAreaView());
        field->setText(QStringLiteral("keep"));
        field->show();
        QApplication::setActiveWindow(app.window);
        field->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), field, kLoadedWaitMs);

        QTest::keyClick(field, Qt::Key(key), modifiers);
        // Comparing whole lists checks the count as well as the kind: a hotkey reported twice
        // gives two entries and fails.
        QCOMPARE(seen, hotkey ? QList<Hotkey>{*hotkey} : QList<Hotkey>{});
        // Only a hotkey must leave the text alone; other combinations reach the field, which may
        // act on them.
        if (hotkey)
            QCOMPARE(field->text(), QStringLiteral("keep"));
    }

    // Super+Shift+G in a text field opens the panel once; the menu's
    // Ctrl+Shift+G does too; three starts leave one filter.
    void eachWayTogglesOnce()
    {
        ShellFixtures::AppWindow app;
        QVERIFY(QTest::qWaitForWindowExposed(app.window));
        // Showing the window was the first start, so these two make three.
        for (int i = 0; i < 2; ++i)
            GlobalHotkeyService::shared().start(app.state.get());
        auto *field = new QLineEdit(app.window->shell()->mainAreaView());
        field->show();
        QApplication::setActiveWindow(app.window);
        field->setFocus();
        GlobalContextPanelController &c = GlobalContextPanelController::shared();
        // Tells the two ways apart: the hotkey must open the panel without triggering the menu
        // action, the menu's key must trigger it exactly once.
        QSignalSpy menu(app.window->commandAction(ShellCommands::Command::contextAssistant), &QAction::triggered);

        QTest::keyClick(field, Qt::Key_G, Qt::MetaModifier | Qt::ShiftModifier);
        QVERIFY(c.isVisible());
        QCOMPARE(menu.count(), 0);
        QCOMPARE(field->text(), QString());
        // Closes the panel again, so that the menu's key below has to open it.
        c.toggle(app.state.get());

        QApplication::setActiveWindow(app.window);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(menu.count(), 1);
        QVERIFY(c.isVisible());
    }

    void placement_data()
    {
        QTest::addColumn<std::optional<QRect>>("area");
        QTest::addColumn<QPoint>("topLeft");
        // Centred across and 60 above the middle for a 520 x 340 panel: (1440 - 520) / 2 = 460 and
        // (900 - 340) / 2 - 60 = 220. The area's own origin is added, so the second screen gives
        // 1440 + 380 = 1820.
        QTest::newRow("1440 x 900") << std::optional(QRect(0, 0, 1440, 900)) << QPoint(460, 220);
        QTest::newRow("below a top bar") << std::optional(QRect(0, 32, 1920, 1048)) << QPoint(700, 326);
        QTest::newRow("second screen") << std::optional(QRect(1440, 0, 1280, 800)) << QPoint(1820, 170);
        QTest::newRow("no screen") << std::optional<QRect>() << QPoint();
    }
    void placement()
    {
        QFETCH(std::optional<QRect>, area);
        QFETCH(QPoint, topLeft);
        TempHome home;
        AppState state;
        GlobalContextPanelController &c = GlobalContextPanelController::shared();
        // The area is captured by value because the shared controller keeps the function after
        // this row's locals are gone, until cleanup() clears it.
        c.setAvailableAreaForTesting([area] { return area; });
        c.toggle(&state);
        QVERIFY(c.panel());
        // With no screen the toggle still creates the panel but does not show it, so there is no
        // position to compare.
        QCOMPARE(c.isVisible(), area.has_value());
        if (area)
            QCOMPARE(c.panel()->pos(), topLeft);
    }
};

QTEST_MAIN(HotkeysLocalTest)
#include "tst_hotkeys_local.moc"
