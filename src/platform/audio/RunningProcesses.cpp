/*
 * Looks up process names in /proc and asks the X server which window has the focus. Both routes
 * read the command name through the same lookup, so a focused process is reported with the
 * spelling that the full list also holds. Nothing is kept between calls: each query of the focus
 * opens its own X connection and closes it again.
 */
#include "platform/audio/RunningProcesses.h"

#include <xcb/xcb.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstdlib>
#include <cstring>

namespace RunningProcesses {

QString nameOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The kernel ends comm with a newline, which trimmed() drops, and cuts longer names to 15
    // characters.
    return QString::fromUtf8(f.readAll()).trimmed();
}

QStringList names()
{
    QSet<QString> seen;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &p : pids) {
        bool ok = false;
        const qint64 pid = p.toLongLong(&ok);
        // /proc also holds directories such as "sys" that are not processes; their names fail the
        // number conversion.
        if (!ok)
            continue;
        const QString comm = nameOf(pid);
        if (!comm.isEmpty())
            seen.insert(comm);
        // Gives the whole file name where comm is cut; empty for kernel threads and for processes
        // whose link may not be read.
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (!exe.isEmpty())
            seen.insert(QFileInfo(exe).fileName());
    }
    return QStringList(seen.begin(), seen.end());
}

namespace {

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    // The 1 means "only if it exists": an unknown name yields XCB_ATOM_NONE, which
    // cardinalProperty() turns away.
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

bool cardinalProperty(xcb_connection_t *c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint32_t *out)
{
    if (prop == XCB_ATOM_NONE)
        return false;
    xcb_get_property_reply_t *r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1), nullptr);
    bool ok = false;
    // A missing property or one of another type comes back without a value, and `out` then stays
    // as it was.
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4) {
        std::memcpy(out, xcb_get_property_value(r), 4);
        ok = true;
    }
    std::free(r);
    return ok;
}

} // namespace

QString frontmostName()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return {};
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect() returns an object even when connecting failed, so the error is asked for
    // separately and that object still has to be released.
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return {};
    }
    QString name;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // With DISPLAY ":0.1" screenNumber is 1, so one step leads to the second screen's root.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (it.rem) {
        uint32_t window = 0, pid = 0;
        // The order matters: the second query needs the window found by the first, and a zero
        // window means that none has the focus.
        if (cardinalProperty(c, it.data->root, atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, &window) && window &&
            cardinalProperty(c, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, &pid) && pid)
            name = nameOf(qint64(pid));
    }
    xcb_disconnect(c);
    return name;
}

} // namespace RunningProcesses
