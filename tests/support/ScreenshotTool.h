#pragma once

// The frame of the screenshot tools (not tests): a QApplication on the X
// server when one is given, the application look, and a named PNG per state.

#include "ui/Screenshot.h"
#include "ui/TalvikTheme.h"

#include <QApplication>
#include <QTest>
#include <functional>

namespace ScreenshotTool {

// Writes `<dir>/<name>.png` once the fades and slides have ended (after
// `settleMs`).
inline bool shoot(QWidget *w, const QString &dir, const QString &name, int settleMs = 400)
{
    QApplication::processEvents();
    QTest::qWait(settleMs);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    const bool ok = Screenshot::save(w, path);
    qInfo("%s %s", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Runs `render` with the output folder given as the one argument; the exit
// code of the tool.
inline int run(int argc, char **argv, const char *tool, const std::function<bool(const QString &)> &render)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication qapp(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        qWarning("usage: %s <output folder>", tool);
        return 2;
    }
    TalvikTheme::applyApplicationLook(qapp);
    return render(args.at(1)) ? 0 : 1;
}

// Types text key by key (QTest::keyClicks knows only ASCII).
inline void typeText(QWidget *w, const QString &text)
{
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace ScreenshotTool
