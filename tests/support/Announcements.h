#pragma once

// What a screen reader is told as notifications (Announcer::say): with the
// accessibility of the application switched on, as a screen reader switches
// it on, every notification that appears is recorded by its name, in order.

#include <QAccessible>
#include <QStringList>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace Announcements {

inline QStringList &log()
{
    static QStringList said;
    return said;
}

inline void record(QAccessibleEvent *e)
{
    if (e->type() != QAccessible::ObjectShow)
        return;
    QAccessibleInterface *iface = e->accessibleInterface();
    if (iface && iface->role() == QAccessible::Notification)
        log().append(iface->text(QAccessible::Name));
}

// Starts recording (the first time) and forgets what was recorded so far.
inline void listen()
{
    static const bool installed = [] {
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
        QAccessible::installUpdateHandler(record);
        return true;
    }();
    Q_UNUSED(installed);
    log().clear();
}

// The notifications since listen(), oldest first.
inline QStringList said()
{
    return log();
}

// How many times `text` was said since listen().
inline qsizetype count(const QString &text)
{
    return log().count(text);
}

} // namespace Announcements
