#pragma once

#include <QString>
#include <QWidget>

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

} // namespace AccessibleText
