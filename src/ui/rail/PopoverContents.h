#pragma once

#include "services/BarToolsStore.h"

class AppState;
class QWidget;

// The content view of each rail tool's popover, made new at every opening
// with its view state at its starting values. nullptr for a tool whose
// content does not exist; the frame then shows an empty area. A content
// whose vertical size policy expands (a list that scrolls itself) takes the
// frame's whole height; any other sits at the top of the frame's scrolling
// column.
QWidget *makePopoverContent(EdgeBarTool tool, AppState *app, QWidget *parent);
