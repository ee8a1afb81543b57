#include "TestSupport.h"

#include "core/FileWriter.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

// A test still running after TALVIK_HANG_DUMP_SECS prints every thread's
// stack through gdb (to standard error) and runs on, so a hang that the test
// runner ends by its time-out leaves its place in the log.
struct HangDump {
    HangDump()
    {
        const int secs = qEnvironmentVariableIntValue("TALVIK_HANG_DUMP_SECS");
        if (secs <= 0)
            return;
        std::thread([secs] {
            std::this_thread::sleep_for(std::chrono::seconds(secs));
            const std::string command = "gdb -p " + std::to_string(getpid())
                + " -batch -ex 'thread apply all bt 40' 1>&2 2>/dev/null";
            if (std::system(command.c_str()) != 0)
                std::fputs("hang dump: gdb failed\n", stderr);
        }).detach();
    }
} g_hangDump;

} // namespace

static const char *const kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};

TempHome::TempHome()
{
    for (const char *v : kVars) {
        if (qEnvironmentVariableIsSet(v))
            m_saved.emplace_back(v, qgetenv(v));
        else
            m_saved.emplace_back(v, std::nullopt);
    }
    const QString root = m_dir.path();
    QDir().mkpath(root + QStringLiteral("/data"));
    QDir().mkpath(root + QStringLiteral("/config"));
    QDir().mkpath(root + QStringLiteral("/cache"));
    QDir().mkpath(root + QStringLiteral("/runtime"));
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // HOME stays: the keyring and the sound server live in the session's home.
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + QStringLiteral("/cache")));
}

TempHome::~TempHome()
{
    // What the writer thread still has to write into this home lands first.
    FileWriter::shared().flush();
    for (const auto &[name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

QString TempHome::dataDir() const { return m_dir.path() + QStringLiteral("/data"); }
QString TempHome::appSupportDir() const { return dataDir() + QStringLiteral("/TalvikMac"); }
QString TempHome::configDir() const { return m_dir.path() + QStringLiteral("/config"); }

ManualClock::ManualClock(Date start) : m_now(start)
{
    Clock::setInstance(this);
}

ManualClock::~ManualClock()
{
    Clock::setInstance(nullptr);
}

void ManualClock::callAfter(int ms, QObject *context, std::function<void()> fn)
{
    m_waits.push_back(Wait{m_monoMs + ms, m_seq++, context, context != nullptr, std::move(fn)});
}

void ManualClock::advance(int ms)
{
    const qint64 target = m_monoMs + ms;
    for (;;) {
        auto it = std::min_element(m_waits.begin(), m_waits.end(), [](const Wait &a, const Wait &b) {
            return a.due != b.due ? a.due < b.due : a.seq < b.seq;
        });
        if (it == m_waits.end() || it->due > target)
            break;
        Wait w = std::move(*it);
        m_waits.erase(it);
        m_now = m_now.addingSeconds(double(w.due - m_monoMs) / 1000.0);
        m_monoMs = w.due;
        if (!w.hadContext || w.context)
            w.fn();
    }
    m_now = m_now.addingSeconds(double(target - m_monoMs) / 1000.0);
    m_monoMs = target;
}

LoopbackServer::LoopbackServer() : m_server(std::make_unique<httplib::Server>())
{
    // One request per connection, announced with "Connection: close": a client must never
    // reuse a connection the server is about to drop (a POST is not retried). The wait
    // for that first request must not be zero, or a request not yet written is dropped.
    m_server->set_keep_alive_max_count(1);
    m_server->set_keep_alive_timeout(5);
}

LoopbackServer::LoopbackServer(const QString &certFile, const QString &keyFile)
    : m_server(std::make_unique<httplib::SSLServer>(QFile::encodeName(certFile).constData(),
                                                    QFile::encodeName(keyFile).constData())),
      m_tls(true)
{
    // One request per connection, announced with "Connection: close": a client must never
    // reuse a connection the server is about to drop (a POST is not retried). The wait
    // for that first request must not be zero, or a request not yet written is dropped.
    m_server->set_keep_alive_max_count(1);
    m_server->set_keep_alive_timeout(5);
}

LoopbackServer::~LoopbackServer()
{
    stop();
}

httplib::Server &LoopbackServer::server()
{
    return *m_server;
}

bool LoopbackServer::start()
{
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        return false;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    for (int i = 0; i < 200 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return m_server->is_running();
}

void LoopbackServer::stop()
{
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

QString LoopbackServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port);
}

std::optional<TestCertificate> TestCertificate::create(const QString &dir)
{
    TestCertificate c{dir + QStringLiteral("/cert.pem"), dir + QStringLiteral("/key.pem")};
    const int rc = QProcess::execute(QStringLiteral("openssl"),
                                     {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                      QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                                      QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                                      QStringLiteral("-addext"),
                                      QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"),
                                      QStringLiteral("-keyout"), c.keyFile, QStringLiteral("-out"), c.certFile});
    if (rc != 0)
        return std::nullopt;
    return c;
}

FailingDevice::FailingDevice(qint64 limit, QObject *parent) : QIODevice(parent), m_limit(limit)
{
    open(QIODevice::WriteOnly);
}

qint64 FailingDevice::writeData(const char *data, qint64 len)
{
    const qint64 room = m_limit - m_data.size();
    if (room <= 0)
        return -1;
    const qint64 n = std::min(room, len);
    m_data.append(data, n);
    return n;
}

QString testSourceDir()
{
    return qEnvironmentVariable("TALVIK_TEST_SOURCE_DIR");
}
