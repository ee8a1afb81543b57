/*
 * Draws a keyboard focus outline through the Painting strokes and turns Return or Enter into a
 * button click. The functions keep no state: one reads Qt's focus flags, and the drawing one
 * restores the painter it is given.
 */
#include "ui/FocusRing.h"

#include "ui/Painting.h"
#include "ui/TalvikTheme.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QWidget>

namespace FocusRing {

bool visible(const QWidget *w)
{
    return w->hasFocus() && w->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paint(QPainter &p, const QRectF &rect, qreal radius, const QColor &fill)
{
    constexpr qreal kWidth = 2.0;
    p.save();
    p.setOpacity(1.0);
    p.setRenderHint(QPainter::Antialiasing);
    const bool capsule = radius < 0;
    // A radius of 0 is drawn as 4, and the inner white ring then gets 4 - 2 = 2; a capsule ignores
    // both.
    const qreal r = std::max<qreal>(radius, 4);
    auto stroke = [&](const QRectF &box, qreal corner, const QColor &color) {
        if (capsule)
            Painting::strokeCapsule(p, box, color, kWidth);
        else
            Painting::strokeRounded(p, box, std::max<qreal>(corner, 0), color, kWidth);
    };
    stroke(rect, r, TalvikTheme::brand);
    // The brand ring alone vanishes into a brand fill.
    if (fill.isValid() && fill.alpha() == 255 && fill.rgb() == TalvikTheme::brand.rgb())
        stroke(rect.adjusted(kWidth, kWidth, -kWidth, -kWidth), r - kWidth, TalvikTheme::white);
    p.restore();
}

bool pressOnReturn(QAbstractButton *button, QKeyEvent *e)
{
    if ((e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter) || e->isAutoRepeat())
        return false;
    // Enter on the keypad carries KeypadModifier, so that one is let through.
    if (e->modifiers() & ~Qt::KeypadModifier)
        return false;
    // A disabled button still takes the key, without a click.
    if (button->isEnabled())
        button->click();
    e->accept();
    return true;
}

} // namespace FocusRing
