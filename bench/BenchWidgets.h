#pragma once

// Small helpers of the benchmarks that drive widgets: typing into a field
// as the keyboard does, letting the views repaint, generated words, and the
// median of runs.

#include "BenchHome.h"
#include "ui/TalvikTheme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace BenchWidgets {

// The application of a benchmark: offscreen unless a platform is named, its
// XDG folders (or, with Home::everything, also HOME and the runtime folder)
// in a private temporary home, with the application look.
struct App {
    enum class Home { xdgFolders, everything };

    QTemporaryDir home;
    QString dataHome;
    std::unique_ptr<QApplication> qapp;

    App(int &argc, char **argv, Home moved = Home::xdgFolders)
    {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (moved == Home::everything) {
            pointHomeAt(home.path());
        } else {
            for (const char *v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
                qputenv(v, QFile::encodeName(home.filePath(QString::fromLatin1(v))));
        }
        dataHome = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
        qapp = std::make_unique<QApplication>(argc, argv);
        TalvikTheme::applyApplicationLook(*qapp);
    }
    // The application's data folder, where the stores are read at start.
    QString supportDir() const { return dataHome + QStringLiteral("/TalvikMac"); }
    // Writes `bytes` as the store file `name` in the data folder.
    void writeStore(const QString &name, const QByteArray &bytes) const
    {
        QDir().mkpath(supportDir());
        QFile f(supportDir() + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
};

// The next of a run of pseudo-random words from `words`; `seed` carries the
// run, so the same seed gives the same words on every machine.
inline QString nextWord(quint32 &seed, const QStringList &words)
{
    seed = seed * 1664525u + 1013904223u;
    return words.at(int((seed >> 8) % quint32(words.size())));
}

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
