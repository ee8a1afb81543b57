#include "platform/SessionBus.h"

#include <QList>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace SessionBus {
namespace {

// An address no client can reach: libdbus and GLib refuse its transport at
// once, so nothing waits on it.
constexpr char kNoBus[] = "disabled:";

std::atomic<State> g_state{ State::unknown };
std::thread g_probe;
State g_verdict = State::unknown; // written by the probe thread, read after join
// The user's address as this process found it (nullopt: unset), kept for the
// programs it starts once a silent bus has been replaced.
std::optional<QByteArray> g_userAddress;
std::atomic<bool> g_replaced{ false };

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// One value of an address, its %xx escapes undone.
QByteArray unescape(const QByteArray &v)
{
    return QByteArray::fromPercentEncoding(v);
}

// The socket of the first unix entry of a bus address ("unix:path=…" or
// "unix:abstract=…"); false for any other transport.
bool unixSocket(const QByteArray &address, sockaddr_un *addr, socklen_t *len)
{
    const QByteArray entry = address.split(';').value(0).trimmed();
    if (!entry.startsWith("unix:"))
        return false;
    for (const QByteArray &pair : entry.mid(5).split(',')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = pair.left(eq);
        const QByteArray value = unescape(pair.mid(eq + 1));
        const bool abstract = key == "abstract";
        if (!abstract && key != "path")
            continue;
        const size_t need = size_t(value.size()) + (abstract ? 1 : 0);
        if (value.isEmpty() || need >= sizeof addr->sun_path)
            return false;
        std::memset(addr, 0, sizeof *addr);
        addr->sun_family = AF_UNIX;
        std::memcpy(addr->sun_path + (abstract ? 1 : 0), value.constData(), size_t(value.size()));
        *len = socklen_t(offsetof(sockaddr_un, sun_path) + need + (abstract ? 0 : 1));
        return true;
    }
    return false;
}

bool sendAll(int fd, const QByteArray &bytes, Clock::time_point deadline)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{ fd, POLLOUT, 0 };
        if (::poll(&p, 1, msLeft(deadline)) <= 0)
            return false;
    }
    return true;
}

enum class Read { data, closed, timedOut };

// Reads what has come, waiting for it until the deadline.
Read readSome(int fd, QByteArray *into, Clock::time_point deadline)
{
    for (;;) {
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            into->append(buf, n);
            return Read::data;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return Read::closed;
        pollfd p{ fd, POLLIN, 0 };
        const int left = msLeft(deadline);
        if (left == 0 || ::poll(&p, 1, left) == 0)
            return Read::timedOut;
    }
}

// The bus's Hello call, as the wire carries it (little-endian, serial 1, no body).
QByteArray helloMessage()
{
    QByteArray m;
    auto pad = [&m](int align) {
        while (m.size() % align)
            m.append('\0');
    };
    auto u32 = [&m, &pad](quint32 v) {
        pad(4);
        char b[4];
        qToLittleEndian(v, b);
        m.append(b, 4);
    };
    m.append("l\x01\x00\x01", 4); // little-endian, method call, no flags, protocol 1
    u32(0); // body length
    u32(1); // serial
    u32(0); // header fields' length, set below
    const qsizetype fieldsStart = m.size();
    auto field = [&](char code, char type, const QByteArray &text) {
        pad(8);
        m.append(code);
        m.append('\x01');
        m.append(type);
        m.append('\0');
        u32(quint32(text.size()));
        m.append(text);
        m.append('\0');
    };
    field(1, 'o', "/org/freedesktop/DBus");
    field(2, 's', "org.freedesktop.DBus");
    field(3, 's', "Hello");
    field(6, 's', "org.freedesktop.DBus");
    qToLittleEndian(quint32(m.size() - fieldsStart), m.data() + 12);
    pad(8);
    return m;
}

} // namespace

State probe(const QByteArray &address, int timeoutMs)
{
    sockaddr_un addr{};
    socklen_t len = 0;
    if (!unixSocket(address, &addr, &len))
        return State::unprobed;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int fd = -1;
    struct Closer {
        int &fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{ fd };
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return State::unprobed;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0 || errno == EINPROGRESS)
            break;
        if (errno != EAGAIN)
            return State::unprobed; // nothing listens: every client fails at once
        // A full queue of connections (a bus busy at login): a client waits
        // for room, so the bus is asked again until the time-out.
        ::close(fd);
        fd = -1;
        const int left = msLeft(deadline);
        if (left == 0)
            return State::silent;
        ::poll(nullptr, 0, std::min(left, 20));
    }
    {
        pollfd p{ fd, POLLOUT, 0 };
        if (::poll(&p, 1, msLeft(deadline)) <= 0)
            return State::silent;
        int err = 0;
        socklen_t errLen = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0 || err != 0)
            return State::unprobed;
    }
    // The authentication every client starts with: who we are, by uid.
    const QByteArray uid = QByteArray::number(uint(::getuid())).toHex();
    if (!sendAll(fd, QByteArray("\0AUTH EXTERNAL ", 15) + uid + "\r\n", deadline))
        return State::silent;
    QByteArray line;
    while (!line.contains("\r\n")) {
        switch (readSome(fd, &line, deadline)) {
        case Read::data:
            continue;
        case Read::closed:
            return State::unprobed; // refused at once: clients fail as fast
        case Read::timedOut:
            return State::silent;
        }
    }
    // Any other answer (another mechanism asked for) still shows a bus at work.
    if (!line.startsWith("OK "))
        return State::answered;
    if (!sendAll(fd, QByteArray("BEGIN\r\n") + helloMessage(), deadline))
        return State::silent;
    QByteArray reply;
    switch (readSome(fd, &reply, deadline)) {
    case Read::data:
        return State::answered;
    case Read::closed:
        return State::unprobed;
    case Read::timedOut:
        break;
    }
    return State::silent;
}

QByteArray defaultAddress()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    const QByteArray path = runtime + "/bus";
    struct ::stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid())
        return {};
    return "unix:path=" + path.toPercentEncoding("/");
}

void startProbe(int timeoutMs)
{
    if (g_probe.joinable() || g_state != State::unknown)
        return;
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        g_userAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    QByteArray address = g_userAddress.value_or(QByteArray());
    if (!g_userAddress)
        address = defaultAddress();
    if (address.isEmpty()) {
        g_verdict = State::unprobed;
        g_state = State::unprobed;
        return;
    }
    g_probe = std::thread([address, timeoutMs] { g_verdict = probe(address, timeoutMs); });
}

State settle()
{
    if (g_state != State::unknown)
        return g_state;
    if (!g_probe.joinable())
        startProbe();
    if (g_probe.joinable())
        g_probe.join();
    if (g_verdict == State::silent) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", kNoBus);
        g_replaced = true;
    }
    g_state = g_verdict;
    return g_verdict;
}

bool addressReplaced()
{
    return g_replaced;
}

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!g_replaced)
        return env;
    const QString name = QStringLiteral("DBUS_SESSION_BUS_ADDRESS");
    if (g_userAddress)
        env.insert(name, QString::fromLocal8Bit(*g_userAddress));
    else
        env.remove(name);
    return env;
}

State state()
{
    return g_state;
}

} // namespace SessionBus
