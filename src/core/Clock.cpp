/*
 * Reads time and sets one-shot waits through Qt, and hands out one process-wide clock that
 * setInstance() can replace.
 */
#include "core/Clock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

Date Clock::now() const
{
    return Date::fromDateTime(QDateTime::currentDateTimeUtc());
}

qint64 Clock::monotonicMs() const
{
    // The first call starts the timer, so only differences between readings mean anything.
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return t.elapsed();
}

void Clock::callAfter(int ms, QObject *context, std::function<void()> fn)
{
    QTimer::singleShot(ms, context, std::move(fn));
}

static Clock *g_clock = nullptr;

Clock *Clock::instance()
{
    static Clock systemClock;
    return g_clock ? g_clock : &systemClock;
}

void Clock::setInstance(Clock *clock)
{
    // The pointer is not owned: `clock` must outlive its use here.
    g_clock = clock;
}
