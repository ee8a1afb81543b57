/*
 * Remembers the rail's last position, counts the placements and passes each one on to the
 * installed callback.
 */
#include "services/EdgeRailWindowController.h"

EdgeRailWindowController &EdgeRailWindowController::shared()
{
    static EdgeRailWindowController controller;
    return controller;
}

void EdgeRailWindowController::apply(EdgeRailPosition position, AppState *appState)
{
    m_position = position;
    ++m_applyCount;
    if (applier)
        applier(position, appState);
}
