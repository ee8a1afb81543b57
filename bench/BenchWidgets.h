#pragma once

// Small helpers of the benchmarks that drive widgets: typing into a field
// as the keyboard does, letting the views repaint, and the median of runs.

#include "ui/TalvikTheme.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QList>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace BenchWidgets {

// The application of a benchmark: offscreen unless a platform is named, its
// XDG folders in a private temporary home, with the application look.
struct App {
    QTemporaryDir home;
    std::unique_ptr<QApplication> qapp;

    App(int &argc, char **argv)
    {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        for (const char *v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            qputenv(v, QFile::encodeName(home.filePath(QString::fromLatin1(v))));
        qapp = std::make_unique<QApplication>(argc, argv);
        TalvikTheme::applyApplicationLook(*qapp);
    }
    // The application's data folder, where the stores are read at start.
    QString supportDir() const { return home.filePath(QStringLiteral("XDG_DATA_HOME/TalvikMac")); }
};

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
