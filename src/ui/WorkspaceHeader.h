#pragma once

#include <QString>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;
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

// A main area's column on the canvas colour, without margins or spacing,
// with the header on top; the caller adds the body.
QVBoxLayout *workspaceColumn(QWidget *view, const WorkspaceHeader &header);

// The vertically scrolling body of a main area: no frame, content resized to
// the width, a scroll bar when the content is taller.
QScrollArea *workspaceScrollArea(QWidget *view, const QString &objectName);
