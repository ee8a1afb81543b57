/*
 * Paints a rounded backdrop in layers, fill first, then border, then focus ring, and watches
 * another widget's focus events through an event filter to know when to repaint the ring.
 */
#include "ui/RoundedPanel.h"

#include "ui/Painting.h"
#include "ui/TalvikTheme.h"

#include <QEvent>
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

void RoundedPanel::setFocusRingFor(QWidget *field)
{
    // The old field's filter goes first, so it can't trigger repaints any more. The guarded
    // pointer turns null when a field is destroyed, which skips this step and the ring.
    if (m_focusField)
        m_focusField->removeEventFilter(this);
    m_focusField = field;
    if (field)
        field->installEventFilter(this);
    update();
}

bool RoundedPanel::eventFilter(QObject *o, QEvent *e)
{
    if (o == m_focusField && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(o, e);
}

void RoundedPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Painting::fillRounded(p, rect(), m_radius, m_fill);
    if (m_border.isValid())
        Painting::strokeRounded(p, rect(), m_radius, m_border, 1.0);
    // The focus ring, as on the panels' own fields.
    if (m_focusField && m_focusField->hasFocus())
        Painting::strokeRounded(p, rect(), m_radius, TalvikTheme::brand, 2.0);
}
