#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

// The deadline of a test's wait on work it does not drive step by step: a
// save, a child process, a window manager, the sound server, D-Bus, a paint.
// On a shared machine whose cores are all busy such work takes many times its
// usual time, so the deadline is long; a wait ends as soon as its condition
// holds, so the length costs nothing when the work is quick.
constexpr int kLoadedWaitMs = 60000;

// Runs the event loop until the code under test ends it, or ends it with
// `giveUp` after the deadline above. The deadline's timer goes with this call:
// one left on the application would end a later test's loop with `giveUp`.
inline int execUntilExit(int giveUp = 3)
{
    QObject guard;
    QTimer::singleShot(kLoadedWaitMs, &guard, [giveUp] { QCoreApplication::exit(giveUp); });
    return QCoreApplication::exec();
}
