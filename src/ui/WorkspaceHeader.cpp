/*
 * Assembles the common frame of a workspace view: a title bar with a divider, a column that holds
 * it, and a scroll area for the body. A view builds the header first, passes it to
 * workspaceColumn() and adds its own body to the returned layout.
 */
#include "ui/WorkspaceHeader.h"

#include "ui/DividerLine.h"
#include "ui/PlainLabel.h"
#include "ui/TalvikTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

WorkspaceHeader::WorkspaceHeader(const QString &text, QWidget *parent)
{
    // The struct holds plain pointers; the widgets belong to their Qt parents, so destroying the
    // struct leaves them alive.
    widget = new QWidget(parent);
    auto *column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new QWidget(widget);
    bar->setFixedHeight(56);
    row = new QHBoxLayout(bar);
    row->setContentsMargins(24, 0, 24, 0);
    row->setSpacing(10);
    title = plainLabel(text, TalvikTheme::font(15, QFont::DemiBold), TalvikTheme::ink, bar);
    title->setObjectName(QStringLiteral("workspaceTitle"));
    row->addWidget(title);
    column->addWidget(bar);
    column->addWidget(new DividerLine(TalvikTheme::lineSoft, Qt::Horizontal, widget));
}

// Changes one role in a copy of the widget's palette and sets it back, so its other colours are
// kept.
void paintCanvasBackground(QWidget *w)
{
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, TalvikTheme::canvasBg);
    w->setPalette(pal);
}

// The view must not have a layout yet, because Qt won't replace an existing one here.
QVBoxLayout *workspaceColumn(QWidget *view, const WorkspaceHeader &header)
{
    paintCanvasBackground(view);
    auto *root = new QVBoxLayout(view);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(header.widget);
    return root;
}

// The area is a child of the view but in no layout; the caller places it and gives it its content.
QScrollArea *workspaceScrollArea(QWidget *view, const QString &objectName)
{
    auto *scroll = new QScrollArea(view);
    scroll->setObjectName(objectName);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No Tab stop of its own: the controls in it take the focus and scroll
    // into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    return scroll;
}
