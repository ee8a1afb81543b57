/*
 * Fixes only the thickness at 1 px and fills the whole rect, so the layout decides the length.
 */
#include "ui/DividerLine.h"

#include <QPainter>

DividerLine::DividerLine(const QColor &color, Qt::Orientation orientation, QWidget *parent)
    : QWidget(parent), m_color(color)
{
    if (orientation == Qt::Horizontal)
        setFixedHeight(1);
    else
        setFixedWidth(1);
}

void DividerLine::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), m_color);
}
