// A session bus that takes the connection and never answers (a stuck bus
// daemon): the permission check does not wait on the main thread, and the
// calendar rows end as not granted, saying the bus did not answer.

#include "support/SilentServer.h"
#include "support/TestSupport.h"

#include "core/PermissionStatusItem.h"
#include "services/PermissionsService.h"

#include <QTest>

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
};

QTEST_GUILESS_MAIN(TestSilentBus)
#include "tst_silent_bus.moc"
