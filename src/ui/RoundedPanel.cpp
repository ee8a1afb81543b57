#include "ui/RoundedPanel.h"

#include "ui/Painting.h"

#include <QPainter>

RoundedPanel::RoundedPanel(qreal radius, const QColor &fill, QWidget *parent)
    : QWidget(parent), m_radius(radius), m_fill(fill)
{
}

void RoundedPanel::setBorder(const QColor &color)
{
    if (m_border == color)
        return;
    m_border = color;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Painting::fillRounded(p, rect(), m_radius, m_fill);
    if (m_border.isValid())
        Painting::strokeRounded(p, rect(), m_radius, m_border, 1.0);
}
