#pragma once

#include <QList>

class QWidget;

// Keeps a screen reader from hearing a view being replaced widget by widget.
// While one lives, the accessibility events of every widget below the
// children of the given hosts are dropped: the names and texts a new view
// sets on its widgets before it is shown, their "showing" states as it is
// shown, and the states of the old view's widgets as it goes; likewise for
// widgets in a tree not yet placed in any window. The views
// themselves (the hosts' children) still send theirs, so a reader still
// learns that one view left and another came. Nothing a reader has seen is
// changed unheard: the old view's widgets die within the scope and the new
// view's widgets are first seen after it.
class QuietRebuild {
public:
    explicit QuietRebuild(QList<QWidget *> hosts);
    ~QuietRebuild();

    QuietRebuild(const QuietRebuild &) = delete;
    QuietRebuild &operator=(const QuietRebuild &) = delete;

private:
    QList<QWidget *> m_hosts;
};
