/*
 * Registers and implements an accessible object for plain scroll areas. Counting, fetching and
 * finding children all go through one list built afresh from the widgets' present visibility, so
 * each call is consistent in itself, though the list may differ between two calls.
 */
#include "ui/ScrollAreaAccessible.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace {

QAccessibleInterface *scrollAreaFactory(const QString &className, QObject *object)
{
    // Only the two classes Qt itself maps to its scroll-area interface:
    // subclasses with an interface of their own (item views, text edits)
    // meet it first while the class chain is walked up.
    if (className != QLatin1String("QScrollArea") && className != QLatin1String("QAbstractScrollArea"))
        return nullptr;
    if (auto *area = qobject_cast<QAbstractScrollArea *>(object))
        return new ScrollAreaAccessible(area);
    return nullptr;
}

} // namespace

ScrollAreaAccessible::ScrollAreaAccessible(QAbstractScrollArea *area) : QAccessibleWidget(area, QAccessible::Client)
{
}

void ScrollAreaAccessible::install()
{
    // The flag makes repeated calls harmless: the factory is registered once.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(scrollAreaFactory);
}

QAbstractScrollArea *ScrollAreaAccessible::area() const
{
    return static_cast<QAbstractScrollArea *>(widget());
}

bool ScrollAreaAccessible::isValid() const
{
    return QAccessibleWidget::isValid() && area()->viewport();
}

// The order sets the child indexes: viewport, horizontal bar's container, vertical bar's
// container, corner. With just the vertical bar shown, the viewport is 0 and that container is 1.
QWidgetList ScrollAreaAccessible::accessibleChildren() const
{
    QWidgetList children;
    if (QWidget *viewport = area()->viewport())
        children.append(viewport);
    for (QScrollBar *bar : {area()->horizontalScrollBar(), area()->verticalScrollBar()}) {
        if (bar && bar->isVisible() && bar->parentWidget())
            children.append(bar->parentWidget());
    }
    if (QWidget *corner = area()->cornerWidget(); corner && corner->isVisible())
        children.append(corner);
    return children;
}

int ScrollAreaAccessible::childCount() const
{
    return isValid() ? int(accessibleChildren().size()) : 0;
}

QAccessibleInterface *ScrollAreaAccessible::child(int index) const
{
    if (!isValid())
        return nullptr;
    // Bounds check and lookup use the same snapshot, so a bar hidden since the client counted
    // gives null, not a bad index.
    const QWidgetList children = accessibleChildren();
    if (index < 0 || index >= children.size())
        return nullptr;
    return QAccessible::queryAccessibleInterface(children.at(index));
}

// The inverse of child(): a widget that is not in the list now, such as a hidden bar's container,
// gives -1.
int ScrollAreaAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (!isValid() || !child || !child->object() || !child->object()->isWidgetType())
        return -1;
    return int(accessibleChildren().indexOf(static_cast<QWidget *>(child->object())));
}
