#include "ui/shell/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace QuitSignals {
namespace {

int g_fds[2] = {-1, -1};
std::function<void()> g_callback;

void handler(int)
{
    const int savedErrno = errno;
    const char b = 1;
    // Only async-signal-safe calls here.
    [[maybe_unused]] const ssize_t n = ::write(g_fds[0], &b, 1);
    errno = savedErrno;
}

} // namespace

bool install(std::function<void()> onSignal)
{
    g_callback = std::move(onSignal);
    if (g_fds[0] >= 0)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0)
        return false;
    ::fcntl(g_fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(g_fds[1], F_SETFL, O_NONBLOCK);
    auto *notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buf[64];
        while (::read(g_fds[1], buf, sizeof buf) > 0) {
        }
        if (g_callback)
            g_callback();
    });
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    // A closing terminal or session hangs up, an interrupt comes from the
    // terminal: the same orderly end, unless whoever started this process
    // chose to ignore them (nohup, a background job of a shell), which an
    // ignored signal keeps across exec.
    for (const int sig : { SIGINT, SIGHUP }) {
        struct sigaction old = {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(sig, &sa, nullptr);
    }
    return true;
}

} // namespace QuitSignals
