/*
 * Runs a Unix socket that accepts clients but never answers them, with an environment variable
 * leading them to it, and separately a watchdog that aborts the process when an event loop stalls.
 * One background thread handles the client sockets and logs when connections open and end;
 * connections() copies that log under the mutex. The watchdog pairs a timer on the watched event
 * loop with a thread that checks the age of its last beat.
 */
#include "SilentServer.h"

#include <QFile>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

SilentServer::SilentServer(const char *envVar, const QByteArray &addressPrefix) : m_envVar(envVar)
{
    const QByteArray path = QFile::encodeName(m_dir.filePath(QStringLiteral("native")));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must be shorter than sun_path to leave room for the ending zero, which the zeroed
    // addr supplies.
    if (!m_dir.isValid() || size_t(path.size()) >= sizeof(addr.sun_path))
        return;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return;
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_listen, 64) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return;
    }
    if (qEnvironmentVariableIsSet(envVar))
        m_savedValue = qgetenv(envVar);
    // Set only once the socket listens: a client that connects before serve() runs waits in the
    // backlog instead of being refused.
    qputenv(envVar, addressPrefix + path);
    m_thread = std::thread([this] { serve(); });
}

SilentServer::~SilentServer()
{
    m_stop = true;
    // The thread polls m_listen, so it must have ended before the descriptor is closed.
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
    if (m_savedValue)
        qputenv(m_envVar.constData(), *m_savedValue);
    else
        qunsetenv(m_envVar.constData());
}

QList<SilentServer::Connection> SilentServer::connections() const
{
    std::lock_guard lock(m_mutex);
    return m_connections;
}

qint64 SilentServer::nowMs() const
{
    return steadyMs();
}

void SilentServer::serve()
{
    struct Client {
        int fd;
        // Position in m_connections, which stays right because serve() only appends there.
        qsizetype index;
    };
    std::vector<Client> clients;
    while (!m_stop) {
        if (m_hangUp && !clients.empty()) {
            std::lock_guard lock(m_mutex);
            for (const Client &c : clients) {
                m_connections[c.index].closedMs = steadyMs();
                ::close(c.fd);
            }
            clients.clear();
        }
        std::vector<pollfd> fds;
        fds.push_back({m_listen, POLLIN, 0});
        for (const Client &c : clients)
            fds.push_back({c.fd, POLLIN, 0});
        // The 20 ms limit bounds how long a stop or hang-up goes unnoticed while no client stirs.
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard lock(m_mutex);
                m_connections.append(Connection{steadyMs(), -1});
                clients.push_back({fd, m_connections.size() - 1});
            }
        }
        // What a client sends is read and dropped; its end is noted.
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            // Zero means the client closed its end; an error counts as the end too.
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0)
                continue;
            std::lock_guard lock(m_mutex);
            for (Client &c : clients) {
                if (c.fd == fds[i].fd) {
                    m_connections[c.index].closedMs = steadyMs();
                    ::close(c.fd);
                    c.fd = -1;
                }
            }
        }
        std::erase_if(clients, [](const Client &c) { return c.fd < 0; });
    }
    // Clients still open at the stop are closed without noting a closedMs.
    for (const Client &c : clients)
        ::close(c.fd);
}

// Construct it on the thread to be watched, since the timer beats there. With limitMs 1000 and the
// last beat at 5000, a check at 6000 finds 1000 and passes; one at 6050 finds 1050 and aborts.
MainThreadWatchdog::MainThreadWatchdog(int limitMs)
{
    m_lastBeat = steadyMs();
    m_timer = new QTimer;
    QObject::connect(m_timer, &QTimer::timeout, [this] {
        const qint64 now = steadyMs();
        // A pause is measured only when the loop turns again, so even an idle loop gives about 20
        // ms.
        m_longest = std::max<qint64>(m_longest, now - m_lastBeat);
        m_lastBeat = now;
    });
    m_timer->start(20);
    m_thread = std::thread([this, limitMs] {
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const qint64 paused = steadyMs() - m_lastBeat;
            if (!m_stop && paused > limitMs) {
                std::fprintf(stderr, "FAIL: the main thread has not turned its event loop for %lld ms\n",
                             static_cast<long long>(paused));
                std::fflush(stderr);
                std::abort();
            }
        }
    });
}

MainThreadWatchdog::~MainThreadWatchdog()
{
    m_stop = true;
    m_thread.join();
    delete m_timer;
}
