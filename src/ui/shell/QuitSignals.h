#pragma once

#include <functional>

// Turns SIGTERM, SIGINT and SIGHUP into a call on the main thread (through a
// self-pipe watched by the event loop), so the process can finish a running
// recording and save before it ends. A SIGINT or SIGHUP that was ignored when
// the process started (nohup) stays ignored. Install once; later calls replace
// the callback.
namespace QuitSignals {

bool install(std::function<void()> onSignal);

} // namespace QuitSignals
