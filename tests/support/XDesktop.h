#pragma once

// Looks at this application's windows from the outside, as a desktop sees
// them: the X tools (xprop, xwininfo, xdotool, xdpyinfo) run on $DISPLAY and
// their output is read. For the tests that run a real window manager.

#include "LoadedWait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <functional>
#include <utility>

namespace XDesktop {

// Runs `program` and answers its standard output (empty when it could not
// start or did not end within the time-out).
inline QString run(const QString &program, const QStringList &args, int timeoutMs = kLoadedWaitMs)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(kLoadedWaitMs);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

inline bool installed(const QStringList &programs)
{
    for (const QString &p : programs) {
        if (QStandardPaths::findExecutable(p).isEmpty())
            return false;
    }
    return true;
}

inline QString hexId(qulonglong id)
{
    return QStringLiteral("0x%1").arg(id, 0, 16);
}

inline QString hexId(const QWidget *w)
{
    return hexId(qulonglong(w->winId()));
}

inline QString xwininfo(qulonglong id)
{
    return run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), hexId(id)});
}

inline QString xwininfo(const QWidget *w)
{
    return xwininfo(qulonglong(w->winId()));
}

// The window's place and size on the screen as the X server reports them;
// an invalid rectangle when xwininfo gave no answer. Any window's by its id.
inline QRect screenGeometry(qulonglong id)
{
    const QString out = xwininfo(id);
    const auto number = [&out](const char *label, bool *found) {
        const auto m = QRegularExpression(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(label))).match(out);
        *found = *found && m.hasMatch();
        return m.captured(1).toInt();
    };
    bool found = true;
    const QRect r(number("Absolute upper-left X", &found), number("Absolute upper-left Y", &found),
                  number("Width", &found), number("Height", &found));
    return found ? r : QRect();
}

inline QRect screenGeometry(const QWidget *w)
{
    return screenGeometry(qulonglong(w->winId()));
}

inline QPoint screenPosition(const QWidget *w)
{
    return screenGeometry(w).topLeft();
}

inline bool viewable(const QWidget *w)
{
    return xwininfo(w).contains(QStringLiteral("IsViewable"));
}

inline QString rootProperty(const char *name)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QString::fromLatin1(name)});
}

// `xprop -id` for the window's `names`.
inline QString windowProperties(const QWidget *w, const QStringList &names)
{
    return run(QStringLiteral("xprop"), QStringList{QStringLiteral("-id"), hexId(w)} + names);
}

inline QSize screenSize();

// The window manager's work area of the first desktop; the whole screen
// where a window manager that publishes work areas has none yet (KWin, while
// no dock reserves a strip); invalid where it publishes none (i3).
inline QRect workArea()
{
    const QStringList n = rootProperty("_NET_WORKAREA").section(u'=', 1).split(u',');
    if (n.size() < 4)
        return rootProperty("_NET_SUPPORTED").contains(QStringLiteral("_NET_WORKAREA")) ? QRect(QPoint(0, 0), screenSize())
                                                                                       : QRect();
    return {n[0].trimmed().toInt(), n[1].trimmed().toInt(), n[2].trimmed().toInt(), n[3].trimmed().toInt()};
}

inline QSize screenSize()
{
    const auto m = QRegularExpression(QStringLiteral("dimensions:\\s+(\\d+)x(\\d+)")).match(run(QStringLiteral("xdpyinfo"), {}));
    return {m.captured(1).toInt(), m.captured(2).toInt()};
}

inline QList<qulonglong> windowList(const char *property)
{
    QList<qulonglong> ids;
    const QString out = rootProperty(property).section(u'#', 1);
    for (const auto &m : QRegularExpression(QStringLiteral("0x([0-9a-f]+)")).globalMatch(out))
        ids << m.captured(1).toULongLong(nullptr, 16);
    return ids;
}

// Client windows, bottom to top.
inline QList<qulonglong> stacking()
{
    return windowList("_NET_CLIENT_LIST_STACKING");
}

inline bool above(qulonglong upper, qulonglong lower)
{
    const QList<qulonglong> order = stacking();
    return order.contains(upper) && order.contains(lower) && order.indexOf(upper) > order.indexOf(lower);
}

// The window manager's active window (_NET_ACTIVE_WINDOW); 0 for none.
inline qulonglong activeWindow()
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed().toULongLong();
}

// Runs xdotool, then lets the application see what it did.
inline void xdotool(const QStringList &args)
{
    run(QStringLiteral("xdotool"), args);
    QApplication::processEvents();
}

inline void clickAt(const QWidget *w, QPoint local)
{
    const QPoint g = w->mapToGlobal(local);
    xdotool({QStringLiteral("mousemove"), QString::number(g.x()), QString::number(g.y()), QStringLiteral("click"),
             QStringLiteral("1")});
}

// Presses the left button at the global point `at` and waits until this
// application has seen the press. A window manager asked from a press to move
// a window (startSystemMove) follows only the motion after it took the
// pointer; on a busy machine motion sent right behind the press could
// otherwise pass before the application even saw it.
inline bool pressAt(QPoint at)
{
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
        QStringLiteral("mousedown"), QStringLiteral("1")});
    return QTest::qWaitFor([] { return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton); }, kLoadedWaitMs);
}

// Waits until `done` holds, the pointer held at `at`: every half second in
// between it moves one pixel off and back, so a window manager that took a
// drag over after the pointer's last motion still sees motion to follow.
inline bool nudgeUntil(QPoint at, const std::function<bool()> &done)
{
    QElapsedTimer waited;
    waited.start();
    while (!QTest::qWaitFor(done, 500)) {
        if (waited.hasExpired(kLoadedWaitMs))
            return false;
        for (const QPoint p : {at + QPoint(1, 1), at })
            xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
    }
    return true;
}

// A window's place on the screen as the window manager settles it, which it
// may do in steps that a busy machine spreads out.
struct Place {
    QRect rect;
    QElapsedTimer since; // since the place was first seen as it is
};

// True once the window's place has stayed the same for `quietMs`; `last`
// keeps the place between calls. Asked in a loop (QTest::qWaitFor): a
// check that asks once more after the loop (QTRY_VERIFY) could meet a step
// the loop did not.
inline bool resting(const QWidget *w, Place &last, int quietMs = 300)
{
    const QRect now = screenGeometry(w);
    if (now != last.rect || !last.since.isValid()) {
        last.rect = now;
        last.since.start();
    }
    return now.isValid() && last.since.elapsed() >= quietMs;
}

inline QString describe(const QString &what, const QRect &r)
{
    return QStringLiteral("%1 %2,%3 %4x%5").arg(what).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace XDesktop
