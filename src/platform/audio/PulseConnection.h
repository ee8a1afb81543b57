#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <functional>

struct pa_threaded_mainloop;
struct pa_context;

// One connection to the sound server (PulseAudio, or PipeWire through its
// PulseAudio service) with its own event thread. connect() blocks until the
// connection is ready, has failed or its deadline passed; it never starts a
// server. A server that accepts the connection and then never answers ends
// every wait at its deadline, so no caller waits for good; none of the waits
// belongs on the main thread.
//
// Every use of context() must hold the lock (Locker) unless it runs inside
// one of the connection's own callbacks, which already hold it.
class PulseConnection {
public:
    // How long one exchange with the server may take before it counts as
    // not answering.
    static constexpr int kTimeoutMs = 3000;

    PulseConnection();
    ~PulseConnection(); // disconnects and stops the event thread
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    bool connect(const QString &clientName, QString *error, QDeadlineTimer deadline = QDeadlineTimer(kTimeoutMs));
    void disconnect();
    bool isReady() const; // takes the lock
    // Whether the last connect() or waitUntil() gave up at its deadline.
    bool timedOut() const { return m_timedOut; }

    pa_threaded_mainloop *mainloop() const { return m_mainloop; }
    pa_context *context() const { return m_context; }

    // Waits (lock held) until `done` returns true, the connection breaks or
    // the deadline passes (then timedOut() is true).
    template <typename Pred>
    bool waitUntil(Pred done, QDeadlineTimer deadline = QDeadlineTimer(kTimeoutMs))
    {
        m_timedOut = false;
        while (!done()) {
            if (!contextAlive())
                return false;
            if (!waitOnce(deadline)) {
                m_timedOut = true;
                return false;
            }
        }
        return true;
    }
    void signal(); // wakes a waiter; callable from callbacks

    // Called on the event thread, lock held, when a ready connection breaks
    // (server gone). Set before connect().
    void setOnBroken(std::function<void()> fn) { m_onBroken = std::move(fn); }

    class Locker {
    public:
        explicit Locker(const PulseConnection &c);
        ~Locker();

    private:
        pa_threaded_mainloop *m_ml;
    };

private:
    static void contextStateChanged(pa_context *c, void *userdata);
    bool contextAlive() const;
    // One wait for a signal, woken at the latest at the deadline; false once
    // the deadline has passed.
    bool waitOnce(QDeadlineTimer deadline);

    pa_threaded_mainloop *m_mainloop = nullptr;
    pa_context *m_context = nullptr;
    bool m_wasReady = false;
    bool m_timedOut = false;
    std::function<void()> m_onBroken;
};
