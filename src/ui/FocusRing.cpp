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

void paint(QPainter &p, const QRectF &rect, qreal radius)
{
    p.save();
    p.setOpacity(1.0);
    p.setRenderHint(QPainter::Antialiasing);
    if (radius < 0)
        Painting::strokeCapsule(p, rect, TalvikTheme::brand, 2.0);
    else
        Painting::strokeRounded(p, rect, std::max<qreal>(radius, 4), TalvikTheme::brand, 2.0);
    p.restore();
}

bool pressOnReturn(QAbstractButton *button, QKeyEvent *e)
{
    if ((e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter) || e->isAutoRepeat())
        return false;
    if (e->modifiers() & ~Qt::KeypadModifier)
        return false;
    if (button->isEnabled())
        button->click();
    e->accept();
    return true;
}

} // namespace FocusRing
