#pragma once

#include <functional>

// Turns SIGTERM, SIGINT and SIGHUP into a call on the main thread (through a
// self-pipe watched by the event loop), so the process can finish a running
// recording and save before it ends. Install once; later calls replace the
// callback.
namespace QuitSignals {

bool install(std::function<void()> onSignal);

} // namespace QuitSignals
