// A session bus on which the calendar service is not installed: the action
// item hand-off says so in Korean, the meeting is untouched and the upcoming
// events stay empty without access. Runs its own bus, so it needs no lock.

#include "support/TestSupport.h"

#include "app/AppState.h"
#include "services/BarToolsStore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestCalendarUnreachable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void handOffSaysTheServiceIsMissing();

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
};

void TestCalendarUnreachable::initTestCase()
{
    // The standard session configuration with an empty service folder.
    QFile base(QStringLiteral("/usr/share/dbus-1/session.conf"));
    QVERIFY(base.open(QIODevice::ReadOnly));
    QByteArray conf = base.readAll();
    const QByteArray services = QFile::encodeName(m_dir.filePath(QStringLiteral("services")));
    QVERIFY(QDir().mkpath(QString::fromLocal8Bit(services)));
    conf.replace("<standard_session_servicedirs />", "<servicedir>" + services + "</servicedir>");
    QFile out(m_dir.filePath(QStringLiteral("bus.conf")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(conf);
    out.close();

    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + out.fileName(),
                                                 QStringLiteral("--nofork"),
                                                 QStringLiteral("--address=unix:path=") + socket});
    QVERIFY(m_bus.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), kLoadedWaitMs);
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(socket));
}

void TestCalendarUnreachable::cleanupTestCase()
{
    m_bus.kill();
    m_bus.waitForFinished();
}

void TestCalendarUnreachable::handOffSaysTheServiceIsMissing()
{
    TempHome home;
    ManualClock clock;
    AppState state;
    const QString item = QStringLiteral("견적서 보내기");
    const QString meeting = QStringLiteral("주간 회의");

    state.addActionToReminders(item, meeting);
    QTRY_COMPARE_WITH_TIMEOUT(
        state.toastMessage(),
        std::optional<QString>(QStringLiteral("미리알림 서비스에 연결할 수 없습니다. 캘린더 서비스(evolution-data-server)가 "
                                              "설치되어 실행 중인지 확인해 주세요.")),
        kLoadedWaitMs);
    state.addActionToCalendar(item, meeting);
    QTRY_COMPARE_WITH_TIMEOUT(
        state.toastMessage(),
        std::optional<QString>(QStringLiteral("캘린더 서비스에 연결할 수 없습니다. 캘린더 서비스(evolution-data-server)가 "
                                              "설치되어 실행 중인지 확인해 주세요.")),
        kLoadedWaitMs);

    // The start-up read was answered before the hand-offs (one calendar thread, in order).
    QVERIFY(!state.barTools()->calendarAccessGranted());
    QVERIFY(state.barTools()->upcomingEvents().isEmpty());
    // The process survives the service's absence and keeps its bus.
    QCOMPARE(m_bus.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestCalendarUnreachable)
#include "tst_calendar_unreachable.moc"
