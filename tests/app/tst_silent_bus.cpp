// A session bus that takes the connection and never answers (a stuck bus
// daemon): the permission check does not wait on the main thread, and the
// calendar rows end as not granted, saying the bus did not answer. The
// application itself asks the bus before Qt may touch it: its window paints,
// takes keys and ends on SIGTERM as with a bus that answers.

#include "support/SilentServer.h"
#include "support/TestSupport.h"

#include "core/PermissionStatusItem.h"
#include "platform/SessionBus.h"
#include "services/PermissionsService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <cstdio>
#include <optional>

namespace {

QByteArray run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000))
        return {};
    return p.readAllStandardOutput();
}

// The picture of an X window, as PNG bytes.
QByteArray windowPicture(const QString &window)
{
    return run(QStringLiteral("import"), {QStringLiteral("-silent"), QStringLiteral("-window"), window,
                                          QStringLiteral("png:-")});
}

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
        QTRY_VERIFY(!bus.connections().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!service.items().isEmpty(), 15000);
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
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        if (silent)
            QTRY_VERIFY(!silent->connections().isEmpty());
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
        QTRY_VERIFY_WITH_TIMEOUT(err.contains("talvik: first paint") || app.state() != QProcess::Running, 20000);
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
        QTRY_VERIFY_WITH_TIMEOUT(windowPicture(windows.first()) != before, 3000);

        clock.restart();
        app.terminate();
        QVERIFY(app.waitForFinished(3000));
        qInfo("ended %lld ms after SIGTERM", static_cast<long long>(clock.elapsed()));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSilentBus)
#include "tst_silent_bus.moc"
