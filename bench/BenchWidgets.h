#pragma once

// Small helpers of the benchmarks that drive widgets: typing into a field
// as the keyboard does, letting the views repaint, and the median of runs.

#include <QApplication>
#include <QKeyEvent>
#include <QList>
#include <QWidget>

#include <algorithm>

namespace BenchWidgets {

inline double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

inline void typeChar(QWidget *w, const QString &c)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, c);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, c);
    QApplication::sendEvent(w, &release);
}

// Runs what is queued, then paints `w` at once.
inline void settle(QWidget *w)
{
    QApplication::processEvents();
    w->repaint();
}

} // namespace BenchWidgets
