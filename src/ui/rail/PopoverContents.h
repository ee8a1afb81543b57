#pragma once

#include "services/BarToolsStore.h"

class AppState;
class QWidget;

// The content view of each rail tool's popover, made new at every opening
// with its view state at its starting values. nullptr for a tool whose
// content does not exist; the frame then shows an empty area.
QWidget *makePopoverContent(EdgeBarTool tool, AppState *app, QWidget *parent);
