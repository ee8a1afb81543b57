#pragma once

#include <QAccessible>
#include <QString>
#include <QWidget>

#include <utility>

// Qt tells a screen reader of every accessible name or description set, also
// of one that did not change. For texts set again as a view refreshes (at a
// key typed, a state that changed beside them): set, and told, only a change.
namespace AccessibleText {

inline void setName(QWidget *w, const QString &name)
{
    if (w->accessibleName() != name)
        w->setAccessibleName(name);
}

inline void setDescription(QWidget *w, const QString &description)
{
    if (w->accessibleDescription() != description)
        w->setAccessibleDescription(description);
}

// Runs `change` (which may set `w`'s text and lay it out) without telling a
// screen reader of the text changes it makes to `w`: for a value that
// changes by itself, which the reader asks for when it wants it.
namespace Detail {
inline const QObject *quietTextOf = nullptr;
inline QAccessible::UpdateHandler handlerBeforeQuiet = nullptr;
inline void dropQuietText(QAccessibleEvent *event)
{
    const QAccessible::Event type = event->type();
    if (event->object() == quietTextOf
        && (type == QAccessible::TextInserted || type == QAccessible::TextRemoved || type == QAccessible::TextUpdated))
        return;
    if (handlerBeforeQuiet) {
        handlerBeforeQuiet(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(dropQuietText);
}
} // namespace Detail

template <typename Change> void changeQuietly(QWidget *w, Change &&change)
{
    if (!QAccessible::isActive() || Detail::quietTextOf) {
        std::forward<Change>(change)();
        return;
    }
    Detail::quietTextOf = w;
    Detail::handlerBeforeQuiet = QAccessible::installUpdateHandler(Detail::dropQuietText);
    std::forward<Change>(change)();
    QAccessible::installUpdateHandler(Detail::handlerBeforeQuiet);
    Detail::handlerBeforeQuiet = nullptr;
    Detail::quietTextOf = nullptr;
}

} // namespace AccessibleText
