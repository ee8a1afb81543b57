#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

// The session bus, asked once at start-up whether it answers, before anything
// of the process touches it.
//
// Every user of the bus in this process (Qt's tray icon, accessibility bridge
// and menu bar, the keyring, the calendar service, the file manager) connects
// through a connection that waits for the bus's greeting without a limit, and
// while one thread waits in it every other one asking for the bus waits too.
// A bus that takes connections and never answers would so freeze the window
// before its first paint. The probe asks the bus on a thread of its own, with
// a time-out; when the bus stays silent, the process is pointed at no bus for
// the rest of the run, so every later use fails at once instead of waiting.
// The programs it starts (a browser, the file manager, a settings page, the
// transcriber) are not this process: they get the user's own address, through
// childEnvironment().
namespace SessionBus {

enum class State {
    unknown, // not asked yet
    answered, // the bus greeted us and answered Hello
    silent, // the bus took the connection (or none came) but did not answer in time
    unprobed, // no bus address, or one this probe cannot reach (left as it is)
};

inline constexpr int kProbeTimeoutMs = 3000;

// Starts asking the bus named by DBUS_SESSION_BUS_ADDRESS on a thread of its
// own; where it is unset, the bus that the bus libraries then use,
// $XDG_RUNTIME_DIR/bus, when that socket is there (their last resort, starting
// a bus of their own for the X display, is never set off here). Call once,
// first thing in main(), before any other thread exists that reads the
// environment.
void startProbe(int timeoutMs = kProbeTimeoutMs);

// The probe's verdict. Waits for it (at most the probe's time-out, and only as
// long as a silent bus keeps it waiting; a live bus answers within a
// millisecond); call it before QApplication exists. A silent bus is replaced
// in the environment by an address that no client can reach.
State settle();

// The verdict once settled; unknown before.
State state();

// Whether the bus may be used in this run: anything but silent.
inline bool usable()
{
    return state() != State::silent;
}

// The environment for a program this process starts: the process's own, with
// the session bus address as the user had it (unset, if it was) where a
// silent bus was replaced here. Call on the thread that starts the program.
QProcessEnvironment childEnvironment();

// Whether the address in this process's environment is no longer the user's
// (a silent bus was replaced): programs started without childEnvironment()
// would get the replacement.
bool addressReplaced();

// The probe itself, blocking: connects to one address, authenticates and
// sends Hello, all within `timeoutMs`. A server whose queue of connections is
// full is asked again until the time-out. Exposed for tests.
State probe(const QByteArray &address, int timeoutMs);

// The address the bus libraries use when DBUS_SESSION_BUS_ADDRESS is unset:
// "unix:path=$XDG_RUNTIME_DIR/bus" when that is a socket of this user, else
// empty. Exposed for tests.
QByteArray defaultAddress();

} // namespace SessionBus
