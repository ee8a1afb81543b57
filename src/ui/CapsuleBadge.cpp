/*
 * Fills the capsule with a painter that is closed before QLabel::paintEvent opens its own to draw
 * the text on top.
 */
#include "ui/CapsuleBadge.h"

#include "ui/Painting.h"

#include <QPainter>

CapsuleBadge::CapsuleBadge(const QColor &fill, const QString &text, QWidget *parent)
    : QLabel(text, parent), m_fill(fill)
{
}

void CapsuleBadge::paintEvent(QPaintEvent *e)
{
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Painting::fillCapsule(p, rect(), m_fill);
    }
    QLabel::paintEvent(e);
}
