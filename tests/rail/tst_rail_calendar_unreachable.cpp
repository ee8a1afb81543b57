// The calendar popover while the calendar service cannot be reached (no
// session bus at all): the connect card shows, and pressing "캘린더 연결하기"
// asks again and leaves the card in place.

#include "RailFixtures.h"

#include "app/AppState.h"
#include "ui/FlatButton.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using namespace RailFixtures;

class tst_RailCalendarUnreachable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (DISPLAY)");
        QVERIFY(m_dir.isValid());
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_dir.filePath(QStringLiteral("no-bus"))));
    }

    void connectCardStays()
    {
        RailApp f;
        QVERIFY(clickTool(EdgeBarTool::calendar));
        QWidget *content = rail().popoverView()->content();
        auto *card = content->findChild<QWidget *>(QStringLiteral("calendar.connect"));
        QVERIFY(card);
        QVERIFY(card->findChildren<QLabel *>().first()->text()
                == QStringLiteral("오늘 일정을 보려면 캘린더 서비스에 연결해 주세요."));
        QTest::mouseClick(control<FlatButton>(QStringLiteral("캘린더 연결하기")), Qt::LeftButton);
        QTest::qWait(1500);
        QVERIFY(!f.store()->calendarAccessGranted());
        QVERIFY(content->findChild<QWidget *>(QStringLiteral("calendar.connect")));
        QVERIFY(!content->findChild<QWidget *>(QStringLiteral("calendar.empty")));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(tst_RailCalendarUnreachable)
#include "tst_rail_calendar_unreachable.moc"
