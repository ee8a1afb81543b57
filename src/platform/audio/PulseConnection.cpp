/*
 * Runs one client connection to the sound server on a threaded event loop and turns its
 * asynchronous state changes into blocking calls with a deadline. Callbacks on the event thread
 * signal the loop; a waiting thread wakes, looks at the state again and either goes on or waits
 * once more. The loop's lock guards the context between both threads, and waiting releases it
 * meanwhile. Setup and teardown run in a fixed order, since the context depends on the loop.
 */
#include "platform/audio/PulseConnection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

namespace {

void wakeAtDeadline(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(userdata), 0);
}

} // namespace

PulseConnection::PulseConnection() = default;

PulseConnection::~PulseConnection()
{
    disconnect();
}

// Keeps the loop pointer, so the unlock matches the lock; without a loop both do nothing. A Locker
// must end before disconnect(), which frees that loop.
PulseConnection::Locker::Locker(const PulseConnection &c) : m_ml(c.m_mainloop)
{
    if (m_ml)
        pa_threaded_mainloop_lock(m_ml);
}

PulseConnection::Locker::~Locker()
{
    if (m_ml)
        pa_threaded_mainloop_unlock(m_ml);
}

void PulseConnection::contextStateChanged(pa_context *c, void *userdata)
{
    auto *self = static_cast<PulseConnection *>(userdata);
    const pa_context_state_t st = pa_context_get_state(c);
    // Only a connection that was ready can break: a failure during connect() is returned by
    // connect() instead. Clearing the flag makes the report happen once.
    if (st == PA_CONTEXT_READY)
        self->m_wasReady = true;
    else if (!PA_CONTEXT_IS_GOOD(st) && self->m_wasReady && self->m_onBroken) {
        self->m_wasReady = false;
        self->m_onBroken();
    }
    pa_threaded_mainloop_signal(self->m_mainloop, 0);
}

bool PulseConnection::connect(const QString &clientName, QString *error, QDeadlineTimer deadline)
{
    disconnect();
    m_timedOut = false;
    // Call with the lock released: disconnect() stops the loop, which joins the event thread and
    // would hang if the caller still held the lock.
    auto fail = [&](const QString &why) {
        disconnect();
        if (error)
            *error = why;
        return false;
    };
    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop)
        return fail(QStringLiteral("sound server event loop unavailable"));
    pa_proplist *props = pa_proplist_new();
    const QByteArray name = clientName.toUtf8();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, name.constData());
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_mainloop), name.constData(), props);
    pa_proplist_free(props);
    if (!m_context)
        return fail(QStringLiteral("sound server context unavailable"));
    m_wasReady = false;
    pa_context_set_state_callback(m_context, contextStateChanged, this);

    // Held from before the thread starts, so no callback runs until the loop below waits and
    // thereby lets go of the lock.
    pa_threaded_mainloop_lock(m_mainloop);
    if (pa_threaded_mainloop_start(m_mainloop) < 0) {
        pa_threaded_mainloop_unlock(m_mainloop);
        return fail(QStringLiteral("sound server event loop did not start"));
    }
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // The text is fetched before fail(), which drops the context it is read from.
        const QString why = QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
        pa_threaded_mainloop_unlock(m_mainloop);
        return fail(why);
    }
    for (;;) {
        const pa_context_state_t st = pa_context_get_state(m_context);
        if (st == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(st)) {
            const QString why = QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
            pa_threaded_mainloop_unlock(m_mainloop);
            return fail(why);
        }
        // Each pass gets the same deadline, so repeated wake-ups don't extend the total time.
        if (!waitOnce(deadline)) {
            pa_threaded_mainloop_unlock(m_mainloop);
            m_timedOut = true;
            return fail(QStringLiteral("sound server did not answer"));
        }
    }
    pa_threaded_mainloop_unlock(m_mainloop);
    return true;
}

// Can be called repeatedly, but not from the event thread or with the lock held. The callback goes
// first, so a wanted disconnect isn't reported as a break. Once the thread has stopped, the
// context can be released without the lock, and the loop is freed last because the context uses
// its API.
void PulseConnection::disconnect()
{
    if (m_mainloop && m_context) {
        pa_threaded_mainloop_lock(m_mainloop);
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_threaded_mainloop_unlock(m_mainloop);
    }
    if (m_mainloop)
        pa_threaded_mainloop_stop(m_mainloop);
    if (m_context) {
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    if (m_mainloop) {
        pa_threaded_mainloop_free(m_mainloop);
        m_mainloop = nullptr;
    }
}

bool PulseConnection::isReady() const
{
    if (!m_context)
        return false;
    Locker lock(*this);
    return pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

bool PulseConnection::contextAlive() const
{
    return m_context && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context));
}

// Needs the lock. Returns true even when the timer was what woke it, so the caller checks its
// condition once more before the next call returns false. Less than a microsecond left rounds to 0
// and counts as passed.
bool PulseConnection::waitOnce(QDeadlineTimer deadline)
{
    // Every wait has an end: a deadline without one counts as passed.
    const qint64 leftUs = deadline.isForever() ? 0 : deadline.remainingTimeNSecs() / 1000;
    if (leftUs <= 0)
        return false;
    // A timer on the event thread wakes this wait at the deadline at the
    // latest; any other signal wakes it earlier and the caller looks again.
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_mainloop);
    pa_time_event *timer = pa_context_rttime_new(m_context, pa_rtclock_now() + pa_usec_t(leftUs), wakeAtDeadline,
                                                 m_mainloop);
    if (!timer)
        return false; // an unbounded wait is never taken
    pa_threaded_mainloop_wait(m_mainloop);
    // Freed after each wait, or timers of earlier passes would pile up and still fire.
    api->time_free(timer);
    return true;
}

void PulseConnection::signal()
{
    if (m_mainloop)
        pa_threaded_mainloop_signal(m_mainloop, 0);
}
