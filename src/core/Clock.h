#pragma once

#include "core/Date.h"

#include <QObject>
#include <functional>

// The source of time and of one-shot waits. Production uses the system clock
// and QTimer; tests install a manual clock so nothing waits for real.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const;
    virtual qint64 monotonicMs() const;
    // Calls `fn` on `context`'s thread after `ms`, unless `context` is gone.
    virtual void callAfter(int ms, QObject *context, std::function<void()> fn);

    static Clock *instance();
    static void setInstance(Clock *clock); // nullptr restores the system clock
};
