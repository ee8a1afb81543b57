#pragma once

// Shared test fixtures: a private home with its own XDG folders, a manual
// clock, a loopback HTTP peer and a device that fails after N bytes.

#include "core/Clock.h"
#include "LoadedWait.h"

#include <QIODevice>
#include <QPointer>
#include <QTemporaryDir>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace httplib {
class Server;
class SSLServer;
} // namespace httplib

// Points HOME and the XDG folders (data, config, cache, runtime) at a fresh
// temporary folder for the life of the object, and restores them after.
class TempHome {
public:
    TempHome();
    ~TempHome();
    QString path() const { return m_dir.path(); }
    QString dataDir() const;      // $XDG_DATA_HOME
    QString appSupportDir() const; // $XDG_DATA_HOME/TalvikMac
    QString configDir() const;    // $XDG_CONFIG_HOME

private:
    QTemporaryDir m_dir;
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// A clock whose time moves only when the test says so; installed as
// Clock::instance() for its lifetime.
class ManualClock : public Clock {
public:
    explicit ManualClock(Date start = Date{800000000.0});
    ~ManualClock() override;
    Date now() const override { return m_now; }
    qint64 monotonicMs() const override { return m_monoMs; }
    void callAfter(int ms, QObject *context, std::function<void()> fn) override;
    // Moves time forward, running every wait that falls due, in order.
    void advance(int ms);
    int pendingCount() const { return int(m_waits.size()); }

private:
    struct Wait {
        qint64 due;
        quint64 seq;
        QPointer<QObject> context;
        bool hadContext;
        std::function<void()> fn;
    };
    Date m_now;
    qint64 m_monoMs = 0;
    quint64 m_seq = 0;
    std::vector<Wait> m_waits;
};

// A cpp-httplib server on 127.0.0.1 with a free port, running on its own
// thread; register handlers through server() before start().
class LoopbackServer {
public:
    // With a certificate and key file it speaks TLS.
    LoopbackServer();
    LoopbackServer(const QString &certFile, const QString &keyFile);
    ~LoopbackServer();
    httplib::Server &server();
    bool start();
    void stop();
    int port() const { return m_port; }
    QString baseUrl() const; // "http://127.0.0.1:<port>" (https for TLS)

private:
    std::unique_ptr<httplib::Server> m_server;
    bool m_tls = false;
    int m_port = 0;
    std::thread m_thread;
};

// A self-signed certificate for 127.0.0.1 and localhost, written into `dir`.
struct TestCertificate {
    QString certFile;
    QString keyFile;
    static std::optional<TestCertificate> create(const QString &dir);
};

// Accepts `limit` bytes, then fails every write.
class FailingDevice : public QIODevice {
public:
    explicit FailingDevice(qint64 limit, QObject *parent = nullptr);
    QByteArray written() const { return m_data; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override;

private:
    qint64 m_limit;
    QByteArray m_data;
};

// The source tree, for test fixtures kept in the repository.
QString testSourceDir();
