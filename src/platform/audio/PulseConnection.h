#pragma once

#include <QString>

#include <functional>

struct pa_threaded_mainloop;
struct pa_context;

// One connection to the sound server (PulseAudio, or PipeWire through its
// PulseAudio service) with its own event thread. connect() blocks until the
// connection is ready or has failed; it never starts a server.
//
// Every use of context() must hold the lock (Locker) unless it runs inside
// one of the connection's own callbacks, which already hold it.
class PulseConnection {
public:
    PulseConnection();
    ~PulseConnection(); // disconnects and stops the event thread
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    bool connect(const QString &clientName, QString *error);
    void disconnect();
    bool isReady() const; // takes the lock

    pa_threaded_mainloop *mainloop() const { return m_mainloop; }
    pa_context *context() const { return m_context; }

    // Waits (lock held) until `done` returns true or the connection breaks.
    template <typename Pred>
    bool waitUntil(Pred done)
    {
        while (!done()) {
            if (!contextAlive())
                return false;
            waitOnce();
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
    void waitOnce();

    pa_threaded_mainloop *m_mainloop = nullptr;
    pa_context *m_context = nullptr;
    bool m_wasReady = false;
    std::function<void()> m_onBroken;
};
