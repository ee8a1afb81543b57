// Renders the main window in each workspace, with the palette open and with
// a toast, into PNG files: shell_screenshots <output folder>.

#include "ShellFixtures.h"
#include "support/ScreenshotTool.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "ui/Screenshot.h"
#include "ui/TalvikTheme.h"
#include "ui/palette/CommandPaletteOverlay.h"
#include "ui/shell/MainShellView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/TalvikMacApp.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>

using ScreenshotTool::shoot;

// Takes the shots in two scopes, so that the first app and state are gone before the empty home
// gets its own. Every shot is attempted even after one has failed, because &= still evaluates its
// right side; the result is false if any failed.
static bool render(const QString &out)
{

    TempHome home;
    // Must come before the state is made, which reads the meetings file at its start.
    ShellFixtures::writeStore(home.appSupportDir(), ShellFixtures::sampleMeetings());
    bool ok = true;
    {
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{false, false});
        MainWindow *w = app.openMainWindow();
        w->resize(1200, 780);
        (void)QTest::qWaitForWindowExposed(w);

        for (WorkspaceSpace space : allCases<WorkspaceSpace>()) {
            state.setActiveSpace(space);
            ok &= shoot(w, out, QStringLiteral("workspace-") + rawValue(space));
        }
        state.setActiveSpace(WorkspaceSpace::meetings);
        state.setSidebarCollapsed(true);
        ok &= shoot(w, out, QStringLiteral("sidebar-collapsed"));
        state.setSidebarCollapsed(false);

        state.setShowCommandPalette(true);
        ok &= shoot(w, out, QStringLiteral("palette"));
        // Inserted at the cursor like typed text. The word occurs in the title of the first sample
        // meeting and in the spoken text of the fourth.
        w->shell()->palette()->searchField()->insert(QStringLiteral("주간"));
        ok &= shoot(w, out, QStringLiteral("palette-search"));
        // Closed again, so that the Ctrl+K below has a palette to open.
        state.setShowCommandPalette(false);

        // Opened and driven by the keyboard: Ctrl+K, then ↓ four times to the
        // first meeting row.
        QApplication::setActiveWindow(w);
        (void)QTest::qWaitForWindowActive(w);
        QTest::keyClick(w, Qt::Key_K, Qt::ControlModifier);
        (void)QTest::qWaitFor([&] { return state.showCommandPalette(); }, 2000);
        // The focused widget is looked up for each key, as opening the palette may move the focus
        // away from the window.
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        ok &= shoot(w, out, QStringLiteral("palette-highlighted"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);

        state.showToast(QStringLiteral("마크다운이 복사되었습니다."));
        ok &= shoot(w, out, QStringLiteral("toast"));
        // Replaces the short toast with a text long enough to show how the toast copes with its
        // width.
        state.showToast(QStringLiteral("화자 이름을 '제품 마케팅 팀 리드 김민지 (외부 파트너사 담당)'(으)로 "
                                       "변경했습니다. 이 이름은 모든 발언에 적용됩니다."));
        ok &= shoot(w, out, QStringLiteral("toast-long"));
        w->close();
    }
    {
        // The first start: no meetings at all.
        TempHome emptyHome;
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{false, false});
        MainWindow *w = app.openMainWindow();
        // The menu bar is added on top: one 24 pixels high gives 664, leaving 960 by 640 below it.
        w->resize(960, 640 + w->menuBar()->height());
        (void)QTest::qWaitForWindowExposed(w);
        state.setShowCommandPalette(true);
        ok &= shoot(w, out, QStringLiteral("palette-empty-store-min-size"));
        w->close();
    }
    return ok;
}

int main(int argc, char **argv)
{
    // Hands over render as a callback, which gets the output folder as its argument.
    return ScreenshotTool::run(argc, argv, "shell_screenshots", render);
}
