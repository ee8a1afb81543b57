#pragma once

#include <QString>

class QHBoxLayout;
class QLabel;
class QWidget;

// The top of a workspace's main area: a 56 px row with the title at the
// leading edge (24 px insets), then a divider line.
struct WorkspaceHeader {
    QWidget *widget = nullptr; // the row and the divider, for the area's column
    QHBoxLayout *row = nullptr;
    QLabel *title = nullptr;

    WorkspaceHeader(const QString &title, QWidget *parent);
};

// A widget that fills its background with the canvas colour.
void paintCanvasBackground(QWidget *w);
