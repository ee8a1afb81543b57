/*
 * Checks call detection and the permission rows against a live sound server, with separate
 * processes standing in for call applications. The detector is driven by a manual clock: each step
 * advances it by one poll interval and waits for the poll to report before any state is read. A
 * recorder process plays the part of the call, and starting or killing it is what changes the
 * detector's view of the microphone. The naming rules are tested apart from this, as a table over
 * a static function. The permission test waits on the service's asynchronous refresh instead of a
 * clock.
 */
#include "support/TestSupport.h"

#include "platform/audio/PulseRecordStream.h"
#include "services/CallAutoDetector.h"
#include "services/PermissionsService.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {

// Runs one poll of the detector to its end.
bool pollOnce(ManualClock &clock, CallAutoDetector &detector)
{
    // The spy has to exist before the clock moves, since the poll may report during advance(). The
    // count catches that case; wait() only sees signals that arrive after it is called. False
    // means no poll finished in time.
    QSignalSpy polled(&detector, &CallAutoDetector::polled);
    clock.advance(CallAutoDetector::kPollMs);
    return polled.count() > 0 || polled.wait(kLoadedWaitMs);
}

// Another process recording from the default input, as a call application does.
struct OtherRecorder {
    QProcess process;
    explicit OtherRecorder(const QString &name = QStringLiteral("parec"))
    {
        process.start(name, {QStringLiteral("--raw"), QStringLiteral("/dev/null")});
        // This waits for the process, not for its stream on the sound server, so tests that need
        // the stream poll until the detector sees it.
        process.waitForStarted();
    }
    ~OtherRecorder()
    {
        process.kill();
        process.waitForFinished();
    }
};

} // namespace

class TestCallDetection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void naming_data();
    void naming();
    void seesAnotherProcessOnTheMicrophone();
    void dismissalFollowsTheCall();
    void pausedDetectionChangesNothing();
    void permissionRows();
};

void TestCallDetection::naming_data()
{
    QTest::addColumn<QStringList>("running");
    QTest::addColumn<QString>("frontmost");
    QTest::addColumn<QString>("expected"); // empty: none

    // The focused browser would give Google Meet by itself, as in the next row; a running call app
    // outranks it.
    QTest::newRow("call app wins over the focused browser")
        << QStringList{QStringLiteral("zoom"), QStringLiteral("firefox")} << QStringLiteral("firefox")
        << QStringLiteral("Zoom");
    QTest::newRow("focused browser") << QStringList{QStringLiteral("chrome")} << QStringLiteral("chrome")
                                     << QStringLiteral("Google Meet");
    QTest::newRow("browser in the background") << QStringList{QStringLiteral("chrome")} << QStringLiteral("xterm")
                                               << QString();
    // Slack comes first in the running list, yet Teams is expected: the order of that list does
    // not decide.
    QTest::newRow("table order") << QStringList{QStringLiteral("slack"), QStringLiteral("teams-for-linux")}
                                 << QString() << QStringLiteral("Microsoft Teams");
    QTest::newRow("focused call app not running by that name") << QStringList{} << QStringLiteral("Discord")
                                                                << QStringLiteral("Discord");
    QTest::newRow("nothing known") << QStringList{QStringLiteral("bash")} << QStringLiteral("bash") << QString();
}

void TestCallDetection::naming()
{
    QFETCH(QStringList, running);
    QFETCH(QString, frontmost);
    QFETCH(QString, expected);
    const auto name = CallAutoDetector::conferencingAppName(running, frontmost);
    // A missing name becomes an empty string here, which is how the rows write "none".
    QCOMPARE(name.value_or(QString()), expected);
}

void TestCallDetection::seesAnotherProcessOnTheMicrophone()
{
    ManualClock clock;
    CallAutoDetector detector;
    detector.startMonitoring([] { return false; });
    // This process's own stream on the microphone is not a call.
    PulseRecordStream own;
    QVERIFY(own.start({}, 16000, 1, 2048, [](const PcmBlock &) {}, {}, nullptr));
    QVERIFY(pollOnce(clock, detector));
    QVERIFY(!detector.isMicInUseElsewhere());
    QVERIFY(!detector.detectedAppName());

    {
        OtherRecorder other;
        // The comma expression runs a whole poll before each look at the state. The poll's own
        // result is dropped, so one that times out only leads to another try.
        QTRY_VERIFY_WITH_TIMEOUT((pollOnce(clock, detector), detector.isMicInUseElsewhere()), kLoadedWaitMs);
        QCOMPARE(detector.detectedAppName(), std::optional<QString>(CallAutoDetector::kFallbackName));
    }
    // The recorder's destructor has already waited for its process to end, so a single poll must
    // see the microphone free.
    QVERIFY(pollOnce(clock, detector));
    QVERIFY(!detector.isMicInUseElsewhere());
    QVERIFY(!detector.detectedAppName());
}

void TestCallDetection::dismissalFollowsTheCall()
{
    ManualClock clock;
    CallAutoDetector detector;
    bool recording = false;
    // Captured by reference, so setting the flag below changes what the next poll is told.
    detector.startMonitoring([&] { return recording; });
    OtherRecorder other;
    QTRY_VERIFY_WITH_TIMEOUT((pollOnce(clock, detector), detector.detectedAppName().has_value()), kLoadedWaitMs);

    // The same call on the next poll keeps the banner closed.
    detector.setDismissedForCurrentCall(true);
    QVERIFY(pollOnce(clock, detector));
    QVERIFY(detector.dismissedForCurrentCall());

    // A recording clears the name and the dismissal but not the input state.
    recording = true;
    QVERIFY(pollOnce(clock, detector));
    QVERIFY(!detector.detectedAppName());
    QVERIFY(!detector.dismissedForCurrentCall());
    QVERIFY(detector.isMicInUseElsewhere());

    // The call ends: the next one can show the banner again.
    recording = false;
    // Set again because the recording cleared it; otherwise the last check would hold even if the
    // end of the call reset nothing.
    detector.setDismissedForCurrentCall(true);
    other.process.kill();
    other.process.waitForFinished();
    QTRY_VERIFY_WITH_TIMEOUT((pollOnce(clock, detector), !detector.isMicInUseElsewhere()), kLoadedWaitMs);
    QVERIFY(!detector.dismissedForCurrentCall());
}

void TestCallDetection::pausedDetectionChangesNothing()
{
    ManualClock clock;
    CallAutoDetector detector;
    // Switched off before monitoring starts, so no poll runs with detection on. Polls still
    // report, which pollOnce() relies on.
    detector.setAutoDetectEnabled(false);
    detector.startMonitoring([] { return false; });
    OtherRecorder other;
    QSignalSpy changed(&detector, &CallAutoDetector::detectedAppNameChanged);
    for (int i = 0; i < 3; ++i)
        QVERIFY(pollOnce(clock, detector));
    QCOMPARE(changed.count(), 0);
    QVERIFY(!detector.isMicInUseElsewhere());
}

void TestCallDetection::permissionRows()
{
    TempHome home;
    PermissionsService service;
    QVERIFY(service.items().isEmpty());
    service.refresh();
    // The rows come once the sound server and the bus have answered.
    QVERIFY(service.items().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!service.items().isEmpty(), kLoadedWaitMs);
    QStringList ids;
    for (const auto &row : service.items()) {
        ids << row.id;
        QVERIFY(!row.title.isEmpty() && !row.detail.isEmpty());
    }
    // The order matters too: the checks by index below take row 0 as the microphone and row 1 as
    // the screen.
    QCOMPARE(ids, (QStringList{QStringLiteral("mic"), QStringLiteral("screen"), QStringLiteral("accessibility"),
                               QStringLiteral("reminders"), QStringLiteral("calendar")}));
    // The sound server of the test session has a microphone and a monitor.
    QVERIFY(service.items().at(0).granted);
    QVERIFY(service.items().at(1).granted);

    // Without a sound server neither is there, and observers hear of it once.
    QSignalSpy changed(&service, &PermissionsService::itemsChanged);
    // The variable stays set until refreshing() is false, so that neither refresh can reach the
    // real server.
    qputenv("PULSE_SERVER", "unix:/nonexistent/talvik-test");
    service.refresh();
    service.refresh();
    QTRY_VERIFY_WITH_TIMEOUT(!service.refreshing(), kLoadedWaitMs);
    qunsetenv("PULSE_SERVER");
    QVERIFY(!service.items().at(0).granted);
    QVERIFY(!service.items().at(1).granted);
    // Two refreshes and two changed rows give one signal; the spy was created after the first
    // fill, which is not counted.
    QCOMPARE(changed.count(), 1);

    // Links are this program's own or folders; a text that is no link does nothing.
    for (const auto &row : service.items())
        QVERIFY(row.settingsURL.isEmpty() || row.settingsURL.startsWith(QLatin1String("talvik-settings:")) ||
                row.settingsURL.startsWith(QLatin1String("file:///")));
    service.openSystemSettings(QStringLiteral("not a link"));
    service.openSystemSettings(QStringLiteral("talvik-settings:rm -rf"));
}

QTEST_GUILESS_MAIN(TestCallDetection)
#include "tst_call_detection.moc"
