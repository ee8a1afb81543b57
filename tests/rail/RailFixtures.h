#pragma once

// The application with its main window, rail and popover on the shared X
// server, and small helpers to reach the rail's parts.

#include "shell/ShellFixtures.h"

#include "services/BarToolsStore.h"
#include "ui/rail/EdgeBarPopoverView.h"
#include "ui/rail/EdgeBarRailView.h"
#include "ui/rail/EdgeRailWindows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

namespace RailFixtures {

inline EdgeRailWindows &rail()
{
    return EdgeRailWindows::shared();
}

// Clicks a tool's button on the rail, as the user does.
inline bool clickTool(EdgeBarTool tool)
{
    EdgeBarRailView *view = rail().railView();
    RailToolButton *b = view ? view->button(tool) : nullptr;
    if (!b)
        return false;
    QTest::mouseClick(b, Qt::LeftButton);
    return true;
}

// The control of the open popover with this accessible name.
template <typename T = QWidget> T *control(const QString &accessibleName)
{
    EdgeBarPopoverView *view = rail().popoverView();
    if (!view)
        return nullptr;
    for (T *w : view->findChildren<T *>()) {
        if (w->accessibleName() == accessibleName)
            return w;
    }
    return nullptr;
}

struct RailApp : ShellFixtures::AppWindow {
    explicit RailApp(const ShellFixtures::AppWindowOptions &options = {}) : ShellFixtures::AppWindow(options)
    {
        if (!QTest::qWaitForWindowExposed(window))
            qFatal("window not exposed");
    }
    ~RailApp()
    {
        // The next test starts without a popover of this state.
        EdgeRailWindows::shared().syncPopover(std::nullopt, state.get());
    }
    BarToolsStore *store() const { return state->barTools(); }
};

} // namespace RailFixtures
