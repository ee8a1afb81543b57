#pragma once

#include "core/Enums.h"

#include <functional>

class AppState;

// The single screen-edge rail window. The rail's own views install `applier`;
// until then placing the rail does nothing but remember the position.
class EdgeRailWindowController {
public:
    static EdgeRailWindowController &shared();

    void apply(EdgeRailPosition position, AppState *appState);
    EdgeRailPosition position() const { return m_position; }
    int applyCount() const { return m_applyCount; }

    std::function<void(EdgeRailPosition, AppState *)> applier;

private:
    EdgeRailPosition m_position = EdgeRailPosition::right;
    int m_applyCount = 0;
};
