#pragma once

// A server that hangs: a socket that takes every connection and never says a
// word (a stuck sound server, a stuck session bus). The environment variable
// the client reads its address from points at it for the life of the object.
// It notes when each client connected and when the client gave up and
// closed, on a clock the test can read too.

#include <QByteArray>
#include <QList>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

class SilentServer {
public:
    struct Connection {
        qint64 acceptedMs = 0;
        qint64 closedMs = -1; // -1 while the client keeps it open
    };

    // For example ("PULSE_SERVER", "unix:") or ("DBUS_SESSION_BUS_ADDRESS", "unix:path=").
    SilentServer(const char *envVar, const QByteArray &addressPrefix);
    ~SilentServer(); // closes every connection; the variable as it was
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    bool ok() const { return m_listen >= 0; }
    // Closes the connections taken so far (a server that went away at last).
    void hangUp() { m_hangUp = true; }
    QList<Connection> connections() const;
    // The clock of the connection times, in milliseconds.
    qint64 nowMs() const;

private:
    void serve();

    QTemporaryDir m_dir;
    int m_listen = -1;
    std::optional<QByteArray> m_savedValue;
    QByteArray m_envVar;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hangUp{false};
    mutable std::mutex m_mutex;
    QList<Connection> m_connections;
    std::thread m_thread;
};

// Aborts the test with a message when the main thread stops turning its
// event loop for `limitMs`: a frozen window fails the test at once instead
// of hanging it until the test runner's time-out. Also keeps the longest
// pause it saw.
class MainThreadWatchdog {
public:
    explicit MainThreadWatchdog(int limitMs = 8000);
    ~MainThreadWatchdog();
    qint64 longestPauseMs() const { return m_longest; }

private:
    std::atomic<qint64> m_lastBeat{0};
    std::atomic<qint64> m_longest{0};
    std::atomic<bool> m_stop{false};
    class QTimer *m_timer = nullptr;
    std::thread m_thread;
};
