#include "ui/shell/ProcessEnd.h"

#include "app/AppState.h"
#include "core/AppPaths.h"

#include <QObject>
#include <QThreadPool>

#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace ProcessEnd {

void afterEventLoop(AppState &state, QObject &lockHolder, int rc)
{
    QThreadPool::globalInstance()->waitForDone(kQuitPoolWaitMs);
    state.flushStore();
    AppPaths::sweepWorkDirs();
    QObject::connect(&lockHolder, &QObject::destroyed, [rc] {
        // Work still running now was not stopped by the quit: Qt's end would
        // wait for it without a limit, so the process ends here.
        if (QThreadPool::globalInstance()->activeThreadCount() > 0)
            endNow(rc);
        endWithin(rc, kTeardownMs);
    });
}

void endNow(int rc)
{
    std::fflush(nullptr);
    ::_exit(rc);
}

void endWithin(int rc, int ms)
{
    std::thread([rc, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        // Everything of ours is on disk; only what the teardown holds is left.
        endNow(rc);
    }).detach();
}

} // namespace ProcessEnd
