#pragma once

#include "core/Enums.h"

#include <QString>

class AppState;
class QWidget;

// The fixed table of the six workspaces and the factory of their two views.
// The shell asks for fresh views each time a workspace becomes active (and
// for a fresh side-panel view when the side panel reopens), so the views'
// own state starts from its initial values on every visit.
namespace WorkspaceViews {

QString title(WorkspaceSpace space);
// The symbol name of the workspace's rail icon.
QString icon(WorkspaceSpace space);

// A new side-panel view of the workspace (the part under the panel header).
QWidget *createSidePanel(WorkspaceSpace space, AppState *app, QWidget *parent);
// A new main-area view of the workspace.
QWidget *createMainArea(WorkspaceSpace space, AppState *app, QWidget *parent);

// The meetings workspace's two views; separate so that the meetings views
// plug in here without touching the rest of the table.
QWidget *createMeetingsSidePanel(AppState *app, QWidget *parent);
QWidget *createMeetingsMainArea(AppState *app, QWidget *parent);

} // namespace WorkspaceViews
