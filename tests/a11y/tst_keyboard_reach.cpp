// What the keyboard reaches in the main window under X: Tab follows the
// screen (the rail, the side panel, then the main area); a pressed button
// that goes hands the focus to the one in its place ("다운로드" → "취소" →
// "다운로드" after a cancel or a failure; "종료" → what the meeting shows
// now); and what a screen reader reads of rows, repeated buttons and meters.

#include "support/TestSupport.h"

#include "shell/ShellFixtures.h"

#include "app/AppState.h"
#include "core/Settings.h"
#include "services/AudioCaptureEngine.h"
#include "services/ModelHubStore.h"
#include "ui/FlatButton.h"
#include "ui/meetings/AudioMeterChip.h"
#include "ui/meetings/LiveRecordingBanner.h"
#include "ui/meetings/MeetingsDetailArea.h"
#include "ui/meetings/TranscriptPane.h"
#include "ui/modelhub/ModelEntryCard.h"
#include "ui/modelhub/ModelHubDetailView.h"
#include "ui/shell/MainShellView.h"
#include "ui/rail/EdgeRailWindows.h"
#include "ui/shell/MainWindow.h"
#include "ui/sync/SyncDetailView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

using ShellFixtures::AppWindow;
using ShellFixtures::AppWindowOptions;

namespace {

void openWindow(AppWindow &w)
{
    w.window->resize(1200, 800);
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window));
    w.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.window));
}

// Which part of the window holds `w`: 0 the workspace rail, 1 the side
// panel, 2 the main area, -1 elsewhere.
int regionOf(MainShellView *shell, QWidget *w)
{
    if (!w)
        return -1;
    if (shell->mainAreaView() && shell->mainAreaView()->isAncestorOf(w))
        return 2;
    if (shell->sidePanel()->isAncestorOf(w))
        return 1;
    if (shell->isAncestorOf(w))
        return 0;
    return -1;
}

QAbstractButton *visibleButton(QWidget *in, const QString &objectName)
{
    for (auto *b : in->findChildren<QAbstractButton *>(objectName)) {
        if (b->isVisible())
            return b;
    }
    return nullptr;
}

// A model host whose reply stops after a part and waits; told to, it drops
// the connection (the download fails) or the test ends it.
struct StallingHost {
    LoopbackServer server;
    std::atomic<bool> dropNow{false};
    std::atomic<bool> ending{false};
    std::string body = std::string(4 << 20, 'm');

    StallingHost()
    {
        body.replace(0, 4, "lmgg");
        server.server().Get(R"(/models/.*)", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content_provider(body.size(), "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink &sink) {
                                         while (offset >= 256 * 1024 && !dropNow && !ending && sink.is_writable())
                                             std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                         if (dropNow || ending)
                                             return false;
                                         const size_t n = std::min<size_t>({length, 64 * 1024, body.size() - offset});
                                         return sink.write(body.data() + offset, n);
                                     });
        });
    }
    ~StallingHost() { ending = true; }
};

} // namespace

class tst_KeyboardReach : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // From the panel's first control, Tab goes through the side panel, then
    // the main area, and never back into the panel before it wraps round.
    void tabFollowsTheScreen_data()
    {
        QTest::addColumn<int>("space");
        QTest::newRow("welcome view") << int(WorkspaceSpace::meetings);
        QTest::newRow("Model Hub") << int(WorkspaceSpace::models);
        QTest::newRow("동기화") << int(WorkspaceSpace::sync);
    }
    void tabFollowsTheScreen()
    {
        QFETCH(int, space);
        AppWindow w;
        openWindow(w);
        w.state->setActiveSpace(WorkspaceSpace(space));
        MainShellView *shell = w.window->shell();
        auto *collapse = shell->findChild<QWidget *>(QStringLiteral("panel.collapse"));
        collapse->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(collapse->hasFocus(), kLoadedWaitMs);
        QList<int> regions{1};
        QStringList names{collapse->objectName()};
        for (int i = 0; i < 80; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *now = QApplication::focusWidget();
            if (now == collapse)
                break;
            regions.append(regionOf(shell, now));
            names.append(now ? now->objectName() + QLatin1Char('/') + now->accessibleName() : QStringLiteral("-"));
        }
        // Panel, then main area, then (wrapping round) the rail and the panel's header.
        const qsizetype firstMain = regions.indexOf(2);
        QVERIFY2(firstMain > 0, qPrintable(names.join(QStringLiteral(", "))));
        const qsizetype wrap = regions.indexOf(0, firstMain);
        for (qsizetype i = 0; i < regions.size(); ++i) {
            const int expected = i < firstMain ? 1 : (wrap < 0 || i < wrap) ? 2 : regions.at(i);
            QVERIFY2(regions.at(i) == expected,
                     qPrintable(QStringLiteral("stop %1 of %2").arg(i).arg(names.join(QStringLiteral(", ")))));
        }
        QVERIFY2(wrap > firstMain, qPrintable(names.join(QStringLiteral(", "))));

        // Shift+Tab from the main area's first control goes back to the panel.
        QWidget *firstInMain = nullptr;
        for (QWidget *x = collapse; !firstInMain;) {
            QTest::keyClick(x, Qt::Key_Tab);
            x = QApplication::focusWidget();
            if (regionOf(shell, x) == 2)
                firstInMain = x;
        }
        QTest::keyClick(firstInMain, Qt::Key_Backtab);
        QCOMPARE(regionOf(shell, QApplication::focusWidget()), 1);
    }

    // A switch moves the focus into the main area, a section that carries
    // the workspace's name (not a pane, whose every label a screen reader
    // would read as the focus enters it). The pairing code is one of its Tab
    // stops and reads digit by digit.
    void switchMovesTheFocusIntoTheNamedArea()
    {
        AppWindow w;
        openWindow(w);
        MainShellView *shell = w.window->shell();
        w.state->setActiveSpace(WorkspaceSpace::sync);
        QWidget *main = shell->mainAreaView()->parentWidget();
        QCOMPARE(QAccessible::queryAccessibleInterface(main)->text(QAccessible::Name), QStringLiteral("동기화"));
        QCOMPARE(QAccessible::queryAccessibleInterface(main)->role(), QAccessible::Section);
        QTRY_COMPARE_WITH_TIMEOUT(regionOf(shell, QApplication::focusWidget()), 2, kLoadedWaitMs);

        auto *sync = qobject_cast<SyncDetailView *>(shell->mainAreaView());
        QVERIFY(sync);
        QCOMPARE(QApplication::focusWidget(), sync->codeLabel()); // the area's first Tab stop
        sync->generateButton()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(sync->generateButton()->hasFocus(), kLoadedWaitMs);
        QTest::keyClick(sync->generateButton(), Qt::Key_Space);
        const QString code = sync->codeLabel()->text();
        QCOMPARE(code.size(), 6);
        QTest::keyClick(sync->generateButton(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), sync->codeLabel());
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(sync->codeLabel());
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("연결 코드 ") + SyncDetailView::spacedDigits(code));
        QVERIFY(iface->state().focusable && iface->state().focused);
        QVERIFY(iface->textInterface());
        QCOMPARE(iface->textInterface()->text(0, iface->textInterface()->characterCount()), code);
    }

    // The rail's buttons are one radio group: the arrow keys walk the
    // workspaces with the focus staying on the rail for the next key, while
    // a switch made otherwise (a click, a shortcut) moves it into the area.
    void railArrowKeysKeepTheFocusOnTheRail()
    {
        AppWindow w;
        openWindow(w);
        MainShellView *shell = w.window->shell();
        QAbstractButton *meetings = shell->findChild<QAbstractButton *>(QStringLiteral("rail.meetings"));
        QVERIFY(meetings);
        meetings->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(meetings->hasFocus(), kLoadedWaitMs);
        const WorkspaceSpace start = w.state->activeSpace();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        const WorkspaceSpace second = w.state->activeSpace();
        QVERIFY(second != start);
        QCOMPARE(regionOf(shell, QApplication::focusWidget()), 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QVERIFY(w.state->activeSpace() != second);
        QVERIFY(w.state->activeSpace() != start);
        QCOMPARE(regionOf(shell, QApplication::focusWidget()), 0);

        QTest::mouseClick(meetings, Qt::LeftButton);
        QCOMPARE(w.state->activeSpace(), WorkspaceSpace::meetings);
        QTRY_COMPARE_WITH_TIMEOUT(regionOf(shell, QApplication::focusWidget()), 2, kLoadedWaitMs);
    }

    // The screen-edge rail never takes the focus, so its tools are reached
    // through the main window's menu: Alt, the arrows and Enter open one
    // with the focus in it, and Escape gives the focus back to the window.
    void railToolsOpenFromTheMenu()
    {
        AppWindow w;
        openWindow(w);
        QMenu *tools = w.window->toolsMenu();
        QCOMPARE(tools->title(), QStringLiteral("막대 도구"));
        QCOMPARE(tools->actions().size(), w.state->barTools()->enabledTools().size());
        const int memoryRow = w.state->barTools()->enabledTools().indexOf(EdgeBarTool::memory);
        QVERIFY(memoryRow >= 0);

        QTest::keyClick(w.window, Qt::Key_Alt);
        QTRY_VERIFY_WITH_TIMEOUT(w.window->menuBar()->activeAction(), kLoadedWaitMs);
        while (w.window->menuBar()->activeAction() != tools->menuAction())
            QTest::keyClick(w.window->menuBar(), Qt::Key_Right);
        QTest::keyClick(w.window->menuBar(), Qt::Key_Down);
        QTRY_VERIFY_WITH_TIMEOUT(tools->isVisible(), kLoadedWaitMs);
        for (int i = 0; i < memoryRow; ++i)
            QTest::keyClick(tools, Qt::Key_Down);
        QCOMPARE(tools->activeAction()->text(), EdgeBarTools::title(EdgeBarTool::memory));
        QTest::keyClick(tools, Qt::Key_Return);

        EdgeRailWindows &rail = EdgeRailWindows::shared();
        QTRY_VERIFY_WITH_TIMEOUT(rail.popoverWindow() && rail.popoverWindow()->isVisible(), kLoadedWaitMs);
        QCOMPARE(rail.popoverView()->tool(), EdgeBarTool::memory);
        QCOMPARE(w.state->barTools()->activeTool(), std::optional(EdgeBarTool::memory));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), rail.popoverWindow(), kLoadedWaitMs);
        QVERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("release"));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!rail.popoverWindow()->isVisible());
        QCOMPARE(w.state->barTools()->activeTool(), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), w.window, kLoadedWaitMs);

        // A tool taken off the rail leaves the menu too.
        w.state->barTools()->toggleToolVisibility(EdgeBarTool::clipboard);
        QCOMPARE(tools->actions().size(), w.state->barTools()->enabledTools().size());
        QVERIFY(!tools->findChild<QAction *>(QStringLiteral("tools.clipboard")));
        QVERIFY(tools->findChild<QAction *>(QStringLiteral("tools.memory")));
    }

    // "다운로드" pressed from the keyboard: the focus goes to that card's
    // "취소"; "취소" gives it back to "다운로드", and so does a failure.
    void downloadFocusStaysOnItsCard()
    {
        StallingHost host;
        QVERIFY(host.server.start());
        AppWindow w;
        Settings::setValue(QString::fromLatin1(ModelHubStore::kModelDownloadBaseKey),
                           host.server.baseUrl() + QStringLiteral("/models/"));
        openWindow(w);
        w.state->setActiveSpace(WorkspaceSpace::models);
        auto *hub = qobject_cast<ModelHubDetailView *>(w.window->shell()->mainAreaView());
        QVERIFY(hub);
        ModelEntryCard *card = hub->card(QStringLiteral("whisper-small-q5"));
        auto *download = card->findChild<QAbstractButton *>(QStringLiteral("downloadModel"));
        auto *cancel = card->findChild<QAbstractButton *>(QStringLiteral("cancelDownload"));

        const auto press = [&](QAbstractButton *b) {
            b->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(b->hasFocus(), kLoadedWaitMs);
            QTest::keyClick(b, Qt::Key_Space);
        };
        press(download);
        QTRY_VERIFY_WITH_TIMEOUT(cancel->isVisible(), kLoadedWaitMs);
        QCOMPARE(QApplication::focusWidget(), cancel);

        press(cancel);
        QTRY_VERIFY_WITH_TIMEOUT(download->isVisible(), kLoadedWaitMs);
        QCOMPARE(QApplication::focusWidget(), download);

        press(download);
        QTRY_VERIFY_WITH_TIMEOUT(cancel->isVisible(), kLoadedWaitMs);
        QCOMPARE(QApplication::focusWidget(), cancel);
        host.dropNow = true; // the host goes away: the download fails
        QTRY_VERIFY_WITH_TIMEOUT(!card->errorText().isEmpty(), kLoadedWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(download->isVisible(), kLoadedWaitMs);
        QCOMPARE(QApplication::focusWidget(), download);
    }

    // "종료" pressed from the keyboard: the focus goes to what the meeting
    // shows now (its transcription under way, its failure, or its
    // transcript), not to the player's "재생".
    void stopHandsFocusToTheMeeting()
    {
        AppWindow w;
        openWindow(w);
        w.state->startNewRecording();
        (void)QTest::qWaitFor(
            [&] { return w.state->recorder()->isRecording() || w.state->toastMessage(); }, kLoadedWaitMs);
        if (!w.state->recorder()->isRecording())
            QSKIP("no recording could start on this machine (sound server missing)");
        auto *area = w.window->findChild<MeetingsDetailArea *>();
        QTRY_VERIFY_WITH_TIMEOUT(area->recordingBanner()->isVisible(), kLoadedWaitMs);
        // Long enough to be kept as a meeting.
        QProcess pacat;
        QVERIFY2(feedMicrophone(pacat, 8), "pacat (pulseaudio-utils) is needed to feed the microphone");
        const auto stopFeed = qScopeGuard([&pacat] {
            pacat.kill();
            pacat.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(w.state->recorder()->elapsed() >= 4.0, kLoadedWaitMs);
        QAbstractButton *stop = area->recordingBanner()->stopButton();
        stop->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(stop->hasFocus(), kLoadedWaitMs);
        QTest::keyClick(stop, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!w.state->recorder()->isRecording(), kLoadedWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!area->recordingBanner()->isVisible(), kLoadedWaitMs);
        const QStringList results{QStringLiteral("failedText"), QStringLiteral("progressText"),
                                  QStringLiteral("noSegmentsText"), QStringLiteral("segmentList")};
        QWidget *now = QApplication::focusWidget();
        QVERIFY(now);
        QVERIFY2(results.contains(now->objectName()) && area->transcriptPane()->isAncestorOf(now),
                 qPrintable(now->objectName() + QLatin1Char('/') + now->accessibleName()));
        // It stays on the meeting as the transcription ends.
        QTRY_VERIFY_WITH_TIMEOUT(area->transcriptPane()->content() != TranscriptPane::Content::transcribing, 60000);
        now = QApplication::focusWidget();
        QVERIFY(now && area->transcriptPane()->isAncestorOf(now) && results.contains(now->objectName()));
    }

    // Rows read what they show; the lists have names; the repeated buttons
    // name their item; a meter gives its level.
    void readersHearWhatIsShown()
    {
        QList<MeetingRecord> meetings = ShellFixtures::sampleMeetings();
        meetings[1].status = MeetingStatus::failed;
        meetings[0].actionItems = {QStringLiteral("베타 피드백 정리"), QStringLiteral("출시 일정 공유")};
        AppWindow w(AppWindowOptions{false, meetings});
        openWindow(w);
        auto *list = w.window->findChild<QListView *>(QStringLiteral("meetingList"));
        QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), meetings.size(), kLoadedWaitMs);
        QAccessibleInterface *rows = QAccessible::queryAccessibleInterface(list);
        QCOMPARE(rows->text(QAccessible::Name), QStringLiteral("회의 목록"));
        const QString failedRow = rows->child(1)->text(QAccessible::Name);
        QVERIFY2(failedRow.startsWith(meetings[1].title + QStringLiteral(", 실패, ")), qPrintable(failedRow));
        QVERIFY2(failedRow.endsWith(QStringLiteral("44분 0초")), qPrintable(failedRow));
        QVERIFY(!rows->child(0)->text(QAccessible::Name).contains(QStringLiteral("실패")));

        w.state->setSelectedMeetingID(meetings[0].id);
        auto *area = w.window->findChild<MeetingsDetailArea *>();
        QListView *segments = area->transcriptPane()->segmentList();
        QTRY_COMPARE_WITH_TIMEOUT(segments->model()->rowCount(), 2, kLoadedWaitMs);
        QAccessibleInterface *transcript = QAccessible::queryAccessibleInterface(segments);
        QCOMPARE(transcript->text(QAccessible::Name), QStringLiteral("받아쓴 내용"));
        QCOMPARE(transcript->child(1)->text(QAccessible::Name),
                 QStringLiteral("화자 1, 00:04, 베타 피드백은 금요일까지 정리합니다."));

        QStringList names;
        for (auto *b : area->inspector()->findChildren<QAbstractButton *>())
            if (b->objectName() == QLatin1String("reminderButton") || b->objectName() == QLatin1String("calendarButton"))
                names.append(QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name));
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("미리알림에 추가: 베타 피드백 정리"),
                                     QStringLiteral("미리알림에 추가: 출시 일정 공유"),
                                     QStringLiteral("캘린더에 추가: 베타 피드백 정리"),
                                     QStringLiteral("캘린더에 추가: 출시 일정 공유")}));

        LiveRecordingBanner *banner = area->recordingBanner();
        banner->setState({12, 0.4f, 0.0f, false, false});
        QAccessibleInterface *mic = QAccessible::queryAccessibleInterface(banner->micChip());
        QCOMPARE(mic->text(QAccessible::Name), QStringLiteral("마이크"));
        QVERIFY(mic->valueInterface());
        QCOMPARE(mic->valueInterface()->currentValue().toInt(), 40);
        QCOMPARE(mic->text(QAccessible::Value), QStringLiteral("40%"));
    }
};

QTEST_MAIN(tst_KeyboardReach)
#include "tst_keyboard_reach.moc"
