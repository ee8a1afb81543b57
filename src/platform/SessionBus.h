#pragma once

#include <QByteArray>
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
// a time-out; when the bus stays silent, the process (and the programs it
// starts) is pointed at no bus for the rest of the run, so every later use
// fails at once instead of waiting.
namespace SessionBus {

enum class State {
    unknown, // not asked yet
    answered, // the bus greeted us and answered Hello
    silent, // the bus took the connection (or none came) but did not answer in time
    unprobed, // no bus address, or one this probe cannot reach (left as it is)
};

inline constexpr int kProbeTimeoutMs = 3000;

// Starts asking the bus named by DBUS_SESSION_BUS_ADDRESS on a thread of its
// own. Call once, first thing in main(), before any other thread exists that
// reads the environment.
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

// The probe itself, blocking: connects to one address, authenticates and
// sends Hello, all within `timeoutMs`. Exposed for tests.
State probe(const QByteArray &address, int timeoutMs);

} // namespace SessionBus
