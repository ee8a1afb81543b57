#include "ui/QuietRebuild.h"

#include <QAccessible>
#include <QWidget>

namespace {

QList<QWidget *> g_hosts; // of every live scope
QAccessible::UpdateHandler g_previous = nullptr;

// Whether `object` is a widget at least two levels below a host, or one of a
// tree still being put together apart from any window (a view's content
// made before it is placed in its scroll area): such a tree has never been
// shown.
bool quieted(QObject *object)
{
    if (!object || !object->isWidgetType())
        return false;
    const QWidget *w = static_cast<QWidget *>(object);
    const QWidget *parent = w->parentWidget();
    const QWidget *top = parent ? parent : w;
    for (const QWidget *up = parent ? parent->parentWidget() : nullptr; up; up = up->parentWidget()) {
        if (g_hosts.contains(up))
            return true;
        top = up;
    }
    return !top->isVisible() && !top->windowHandle();
}

void filter(QAccessibleEvent *event)
{
    if (quieted(event->object()))
        return;
    if (g_previous) {
        g_previous(event);
        return;
    }
    // No handler came before this one: Qt's own delivery to the platform.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(filter);
}

} // namespace

QuietRebuild::QuietRebuild(QList<QWidget *> hosts) : m_hosts(std::move(hosts))
{
    if (g_hosts.isEmpty())
        g_previous = QAccessible::installUpdateHandler(filter);
    g_hosts.append(m_hosts);
}

QuietRebuild::~QuietRebuild()
{
    for (QWidget *host : std::as_const(m_hosts))
        g_hosts.removeOne(host);
    if (g_hosts.isEmpty())
        QAccessible::installUpdateHandler(g_previous);
}
