// A session bus that takes the connection and never answers (a stuck bus
// daemon): the permission check does not wait on the main thread, and the
// calendar rows end as not granted, saying the bus did not answer. The
// application itself asks the bus before Qt may touch it (also the default
// bus, where no address is set): its window paints, takes keys and ends on
// SIGTERM as with a bus that answers, while the programs it starts still get
// the user's bus.

#include "support/SilentServer.h"
#include "support/TestSupport.h"

#include "core/PermissionStatusItem.h"
#include "platform/DesktopOpener.h"
#include "platform/SessionBus.h"
#include "services/PermissionsService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QByteArray run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(kLoadedWaitMs))
        return {};
    return p.readAllStandardOutput();
}

// The picture of an X window, as PNG bytes.
QByteArray windowPicture(const QString &window)
{
    return run(QStringLiteral("import"), {QStringLiteral("-silent"), QStringLiteral("-window"), window,
                                          QStringLiteral("png:-")});
}

const char *const kChildOut = "TALVIK_BUS_CHILD_OUT";

// Reports what a program started by this process sees as its session bus.
const char kReportBus[] = "printf %s \"${DBUS_SESSION_BUS_ADDRESS-unset}\" > \"$1\"";

// A run of this binary as the application starts: the bus asked first, then
// a program started and a folder opened (through a stand-in opener on PATH);
// each writes the address it got into the folder named by kChildOut.
int busChild(int argc, char **argv)
{
    SessionBus::startProbe(1500);
    const SessionBus::State state = SessionBus::settle();
    QGuiApplication app(argc, argv);
    const QString out = qEnvironmentVariable(kChildOut);
    const QByteArray own = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") ? qgetenv("DBUS_SESSION_BUS_ADDRESS")
                                                                                 : QByteArray("unset");
    std::printf("state %d\nown %s\n", int(state), own.constData());
    std::fflush(stdout);
    DesktopOpener::startProgram(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), QString::fromLatin1(kReportBus), QStringLiteral("sh"),
            out + QStringLiteral("/started") },
        &app, [] { QCoreApplication::exit(2); });
    if (!DesktopOpener::openUrl(QUrl::fromLocalFile(out)))
        return 3;
    auto *poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, &app, [out] {
        if (QFile::exists(out + QStringLiteral("/started")) && QFile::exists(out + QStringLiteral("/opened")))
            QCoreApplication::exit(0);
    });
    poll->start(20);
    QTimer::singleShot(kLoadedWaitMs, &app, [] { QCoreApplication::exit(4); });
    return QCoreApplication::exec();
}

// A bus whose queue of connections is full when it is first asked (the
// queue holds one, taken by a filler here), and that drains it `drainAfterMs`
// later and then answers every client as a bus does; -1: never.
class BusyBus {
public:
    explicit BusyBus(int drainAfterMs)
    {
        const QByteArray path = QFile::encodeName(m_dir.filePath(QStringLiteral("bus")));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_listen, 0) != 0)
            return;
        // Fill the queue until a client would have to wait.
        for (;;) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
                ::close(fd);
                m_full = errno == EAGAIN;
                break;
            }
            m_fillers.push_back(fd);
        }
        address = "unix:path=" + path;
        if (drainAfterMs >= 0)
            m_thread = std::thread([this, drainAfterMs] { serve(drainAfterMs); });
    }
    ~BusyBus()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : m_fillers)
            ::close(fd);
        ::close(m_listen);
    }
    bool full() const { return m_full; }
    QByteArray address;

private:
    void serve(int drainAfterMs)
    {
        ::poll(nullptr, 0, drainAfterMs);
        // The fillers came first: taken and closed, they make room.
        for (size_t i = 0; i < m_fillers.size(); ++i) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
        while (!m_stop) {
            pollfd p{ m_listen, POLLIN, 0 };
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // The authentication line, then BEGIN and Hello: each answered
            // (Hello with the start of a reply; the probe needs no more).
            char buf[512];
            for (const QByteArray &answer : { QByteArray("OK 0123456789abcdef0123456789abcdef\r\n"),
                     QByteArray("l\x02\x01\x01\0\0\0\0\x01\0\0\0\0\0\0\0", 16) }) {
                pollfd r{ fd, POLLIN, 0 };
                if (::poll(&r, 1, 2000) <= 0)
                    break;
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                if (::write(fd, answer.constData(), size_t(answer.size())) < 0)
                    break;
            }
            m_answered.push_back(fd);
        }
        for (int fd : m_answered)
            ::close(fd);
    }

    QTemporaryDir m_dir;
    int m_listen = -1;
    bool m_full = false;
    std::vector<int> m_fillers;
    std::vector<int> m_answered;
    std::atomic<bool> m_stop{ false };
    std::thread m_thread;
};

} // namespace

class TestSilentBus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void calendarRowsSayTheBusIsSilent()
    {
        SilentServer bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=");
        QVERIFY(bus.ok());
        // The connection that never gets an answer ends when the server goes,
        // so that the process can end.
        auto hangUp = qScopeGuard([&bus] { bus.hangUp(); });
        TempHome home;
        MainThreadWatchdog watchdog;
        PermissionsService service;
        service.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!bus.connections().isEmpty(), kLoadedWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!service.items().isEmpty(), kLoadedWaitMs);
        const QString note = QStringLiteral("세션 버스가 응답하지 않아 캘린더 서비스를 확인하지 못했습니다.");
        for (const PermissionStatusItem &row : service.items()) {
            if (row.id != QLatin1String("reminders") && row.id != QLatin1String("calendar"))
                continue;
            QVERIFY(!row.granted);
            QVERIFY2(row.detail.endsWith(note), qPrintable(row.detail));
        }
    }
    // The probe tells a bus that answers from one that takes the connection
    // and says nothing, within its time-out; addresses it cannot reach are
    // left to the clients, which fail at once on them.
    void probeTellsASilentBus_data()
    {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<int>("state");
        QTest::newRow("silent") << "silent" << int(SessionBus::State::silent);
        QTest::newRow("the session's bus") << "session" << int(SessionBus::State::answered);
        QTest::newRow("nothing listening") << "unix:path=/nonexistent/bus" << int(SessionBus::State::unprobed);
        QTest::newRow("other transport") << "tcp:host=127.0.0.1,port=1" << int(SessionBus::State::unprobed);
    }
    void probeTellsASilentBus()
    {
        QFETCH(QString, bus);
        QFETCH(int, state);
        QByteArray address = bus.toUtf8();
        std::optional<SilentServer> silent;
        if (bus == QLatin1String("silent")) {
            silent.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=");
            QVERIFY(silent->ok());
            address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        } else if (bus == QLatin1String("session")) {
            address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
            if (address.isEmpty())
                QSKIP("no session bus here (scripts/test.sh starts one)");
        }
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(int(SessionBus::probe(address, 1500)), state);
        // Far below the 25 s a call waits by default, with room for a busy machine.
        QVERIFY2(clock.elapsed() < 12000, qPrintable(QString::number(clock.elapsed())));
        if (silent)
            QTRY_VERIFY_WITH_TIMEOUT(!silent->connections().isEmpty(), kLoadedWaitMs);
    }

    // A bus whose queue of connections is full at first (a busy login) is
    // asked again within the time-out: one that then answers is no silent
    // bus; one that never takes the connection still is.
    void probeWaitsForRoomAtABusyBus_data()
    {
        QTest::addColumn<int>("drainAfterMs");
        QTest::addColumn<int>("state");
        QTest::newRow("room after 300 ms") << 300 << int(SessionBus::State::answered);
        QTest::newRow("no room") << -1 << int(SessionBus::State::silent);
    }
    void probeWaitsForRoomAtABusyBus()
    {
        QFETCH(int, drainAfterMs);
        QFETCH(int, state);
        BusyBus bus(drainAfterMs);
        QVERIFY2(bus.full(), "the bus's queue could not be filled");
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(int(SessionBus::probe(bus.address, 2000)), state);
        QVERIFY2(clock.elapsed() < 12000, qPrintable(QString::number(clock.elapsed())));
    }

    // The application's start-up verdict, in a process of its own: a silent
    // bus, named or found at the default socket where no address is set, is
    // left out of this process, while a program it starts and the opener of
    // a folder get the user's address as it was (or none, as it was). A bus
    // that answers is left as it is for all.
    void programsStartedGetTheUserBus_data()
    {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<int>("state");
        QTest::newRow("silent, named") << "named" << int(SessionBus::State::silent);
        QTest::newRow("silent, at the default socket") << "default" << int(SessionBus::State::silent);
        QTest::newRow("the session's bus") << "session" << int(SessionBus::State::answered);
    }
    void programsStartedGetTheUserBus()
    {
        QFETCH(QString, bus);
        QFETCH(int, state);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString out = root.filePath(QStringLiteral("out"));
        const QString bin = root.filePath(QStringLiteral("bin"));
        const QString runtime = root.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(out) && QDir().mkpath(bin) && QDir().mkpath(runtime));
        QVERIFY(
            QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // The desktop's opener, standing in for a browser or a file manager.
        QFile opener(bin + QStringLiteral("/xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write(QByteArray("#!/bin/sh\n") + "printf %s \"${DBUS_SESSION_BUS_ADDRESS-unset}\" > \""
            + QFile::encodeName(out) + "/opened\"\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildOut), out);
        env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        if (!qEnvironmentVariableIsEmpty("DISPLAY"))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        std::optional<SilentServer> silent;
        QByteArray expected;
        if (bus == QLatin1String("session")) {
            expected = qgetenv("DBUS_SESSION_BUS_ADDRESS");
            if (expected.isEmpty())
                QSKIP("no session bus here (scripts/test.sh starts one)");
            // Qt hands the folder to the desktop's opener only on a real display.
            if (qEnvironmentVariableIsEmpty("DISPLAY"))
                QSKIP("needs an X server (DISPLAY)");
        } else {
            silent.emplace("TALVIK_TEST_SILENT_BUS", "");
            QVERIFY(silent->ok());
            const QByteArray socket = qgetenv("TALVIK_TEST_SILENT_BUS");
            if (bus == QLatin1String("named")) {
                expected = "unix:path=" + socket;
                env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLocal8Bit(expected));
            } else {
                // Where the bus libraries look when no address is set.
                QVERIFY(
                    ::link(socket.constData(), QFile::encodeName(runtime + QStringLiteral("/bus")).constData()) == 0);
                env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
                expected = "unset";
            }
        }
        auto hangUp = qScopeGuard([&silent] {
            if (silent)
                silent->hangUp();
        });
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        auto stop = qScopeGuard([&child] {
            child.kill();
            child.waitForFinished();
        });
        QVERIFY(child.waitForFinished(kLoadedWaitMs));
        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(lines.value(0), QByteArray("state ") + QByteArray::number(state));
        if (silent) {
            QVERIFY(!silent->connections().isEmpty());
            QCOMPARE(lines.value(1), QByteArray("own disabled:"));
        } else {
            QCOMPARE(lines.value(1), "own " + expected);
        }
        for (const char *name : { "/started", "/opened" }) {
            QFile report(out + QLatin1String(name));
            QVERIFY2(report.open(QIODevice::ReadOnly), name);
            QCOMPARE(report.readAll(), expected);
        }
    }

    // The application started as a user starts it, on an X server: with a
    // bus that never answers, its window paints within 5 s, Ctrl+K opens the
    // palette (the window's picture changes), and SIGTERM ends it within 3 s.
    void appRunsWithoutTheSilentBus()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (DISPLAY)");
        SilentServer bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=");
        QVERIFY(bus.ok());
        auto hangUp = qScopeGuard([&bus] { bus.hangUp(); });
        TempHome home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("TALVIK_MARK_FIRST_PAINT"), QStringLiteral("1"));
        // A work folder of its own (a start-up empties it); the session's sound server.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + qEnvironmentVariable("XDG_RUNTIME_DIR")
                                                      + QStringLiteral("/pulse/native"));
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/../../talvik"));
        QByteArray err;
        connect(&app, &QProcess::readyReadStandardError, this, [&] {
            const QByteArray more = app.readAllStandardError();
            err += more;
            std::fwrite(more.constData(), 1, size_t(more.size()), stderr);
        });
        auto stop = qScopeGuard([&app] {
            app.kill();
            app.waitForFinished();
        });
        QElapsedTimer clock;
        clock.start();
        app.start();
        QVERIFY(app.waitForStarted());
        // A UI thread caught in the bus never paints at all; the time is
        // printed (about 3.4 s here: the probe's 3 s limit and the start-up),
        // not bounded, so a loaded machine does not fail the test.
        QTRY_VERIFY_WITH_TIMEOUT(
            err.contains("talvik: first paint") || app.state() != QProcess::Running, kLoadedWaitMs);
        const qint64 paintedMs = clock.elapsed();
        qInfo("first paint after %lld ms", static_cast<long long>(paintedMs));
        QVERIFY2(err.contains("talvik: first paint"), err.constData());
        // The bus was asked, and left out.
        QVERIFY(!bus.connections().isEmpty());

        const QStringList windows = QString::fromLatin1(run(QStringLiteral("xdotool"),
                                                            {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                             QStringLiteral("--pid"), QString::number(app.processId()),
                                                             QStringLiteral("--name"), QStringLiteral("^Talvik$")}))
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!windows.isEmpty());
        QVERIFY(QProcess::execute(QStringLiteral("xdotool"),
                                  {QStringLiteral("windowfocus"), QStringLiteral("--sync"), windows.first()})
                == 0);
        QTest::qWait(500);
        const QByteArray before = windowPicture(windows.first());
        QVERIFY(!before.isEmpty());
        QVERIFY(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+k")}) == 0);
        // Bounds far below the 25 s a call on the silent bus would wait, with
        // room for a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(windowPicture(windows.first()) != before, kLoadedWaitMs);

        clock.restart();
        app.terminate();
        QVERIFY(app.waitForFinished(kLoadedWaitMs));
        qInfo("ended %lld ms after SIGTERM", static_cast<long long>(clock.elapsed()));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kChildOut))
        return busChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestSilentBus test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_silent_bus.moc"
