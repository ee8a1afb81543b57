#pragma once

class AppState;
class QObject;

// The last steps of a run, once its event loop has ended: the store on disk,
// the work files swept, and then a process that ends within moments whatever
// a worker thread is still doing.
namespace ProcessEnd {

// How long the quit waits for the worker pool's cancelled work to end (and
// remove its own work files) before the store is written and the work
// folder swept.
inline constexpr int kQuitPoolWaitMs = 1500;
// How long the teardown after the lock's release may take.
inline constexpr int kTeardownMs = 1500;

// Waits up to kQuitPoolWaitMs for the worker pool, writes the store and
// sweeps the work folders. Once `lockHolder` is destroyed (the lock released: its
// members go before its destroyed() signal), the process ends with `rc` at
// once when a pool task still runs, else the rest of the teardown gets
// kTeardownMs. Qt's own end waits for every pool task without a limit, and a
// copy stuck in a read of a hung mount, a probe or a decoder that never
// returns would keep an invisible process alive for good.
void afterEventLoop(AppState &state, QObject &lockHolder, int rc);

// Ends the process with `rc` after `ms`, unless it has ended by then.
void endWithin(int rc, int ms);
// Ends the process with `rc` now, its standard streams flushed.
[[noreturn]] void endNow(int rc);

} // namespace ProcessEnd
