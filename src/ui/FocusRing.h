#pragma once

#include <QColor>
#include <QRectF>

class QAbstractButton;
class QKeyEvent;
class QPainter;
class QWidget;

// The keyboard focus mark of the custom-drawn controls: a 2 px outline in the
// brand colour just inside the control's shape; on a control filled with the
// brand colour a white ring inside it keeps the mark visible.
namespace FocusRing {

// Whether `w` shows its focus ring: it has the focus and its window's focus
// last moved by the keyboard (a click takes the ring away, Tab brings it).
bool visible(const QWidget *w);

// Draws the ring inside `rect`, following the corner radius (a negative
// radius follows a capsule). `fill` is the colour the control is filled with
// (none when it has no fill).
void paint(QPainter &p, const QRectF &rect, qreal radius, const QColor &fill = QColor());

// Return and Enter press a focused button, as Space does; true when the key
// was taken.
bool pressOnReturn(QAbstractButton *button, QKeyEvent *e);

} // namespace FocusRing
