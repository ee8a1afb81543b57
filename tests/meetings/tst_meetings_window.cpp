// The meetings workspace in a real main window under X: every wrapped text
// shows whole at the window sizes a person uses, and the workspace, the
// palette and the recording banner work from the keyboard alone.

#include "support/ScreenshotTool.h"
#include "support/TestSupport.h"

#include "shell/ShellFixtures.h"

#include "app/AppState.h"
#include "services/AudioCaptureEngine.h"
#include "ui/TalvikTheme.h"
#include "ui/meetings/ElidedLabel.h"
#include "ui/meetings/LiveRecordingBanner.h"
#include "ui/meetings/MeetingsDetailArea.h"
#include "ui/meetings/MeetingsInspector.h"
#include "ui/meetings/TranscriptPane.h"
#include "ui/palette/CommandPaletteOverlay.h"
#include "ui/shell/MainShellView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/ToastCapsule.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QTest>

using ShellFixtures::AppWindow;
using ShellFixtures::AppWindowOptions;
using ScreenshotTool::typeText;

namespace {

const QString kLongText = QStringLiteral(
    "다음 분기 출시 일정은 베타 사용자 피드백을 모두 반영한 뒤 확정하기로 했고, 그 전까지 온보딩 화면과 "
    "녹음 권한 안내 문구를 다시 다듬어 디자인 팀과 함께 검토하기로 했습니다.");

MeetingRecord inspectedMeeting()
{
    MeetingRecord m = ShellFixtures::meeting(
        QStringLiteral("2026 하반기 제품 로드맵과 파트너 연동 일정, 출시 전 보안 점검 범위를 함께 정하는 아주 긴 회의 제목"),
        1842, {QStringLiteral("첫 번째 발언입니다."), QStringLiteral("두 번째 발언입니다.")});
    m.segments.edit()[1].speaker = QStringLiteral("화자 2");
    m.speakers = {QStringLiteral("화자 1"), QStringLiteral("화자 2")};
    m.engineLabel = QStringLiteral("whisper.cpp · small");
    m.summary = kLongText + QLatin1Char(' ') + kLongText;
    m.decisions = {kLongText, QStringLiteral("금요일 오전에 배포한다")};
    m.actionItems = {kLongText};
    MeetingBookmark b;
    b.time = 75;
    b.note = kLongText;
    m.bookmarks = {b};
    return m;
}

MeetingRecord failedMeeting()
{
    MeetingRecord m = ShellFixtures::meeting(QStringLiteral("실패한 회의"), 300);
    m.status = MeetingStatus::failed;
    m.errorMessage = QStringLiteral("선택한 로컬 모델(whisper small)이 아직 다운로드되지 않았습니다. Model Hub에서 "
                                    "모델을 내려받은 뒤 다시 받아쓰기를 눌러 주세요.");
    return m;
}

// The height `label` needs for its text at its present width.
int neededHeight(const QLabel *label)
{
    const QFontMetrics fm(label->font());
    const int w = label->contentsRect().width();
    const int flags = int(label->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextWordWrap;
    return fm.boundingRect(QRect(0, 0, w, 100000), flags, label->text()).height();
}

void waitForLayout()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Whether the grab holds a pixel close to the brand colour.
bool showsBrandColour(const QImage &img)
{
    const QColor b = TalvikTheme::brand;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (std::abs(c.red() - b.red()) < 40 && std::abs(c.green() - b.green()) < 40 &&
                std::abs(c.blue() - b.blue()) < 40)
                return true;
        }
    }
    return false;
}

// Whether the pixel 3 px inside the left edge, half-way down, is near white:
// inside a 2 px ring, on a control's fill.
bool whiteInsideLeftEdge(const QImage &img)
{
    const qreal dpr = img.devicePixelRatio();
    const QColor c = img.pixelColor(int(3 * dpr), img.height() / 2);
    return c.red() > 200 && c.green() > 200 && c.blue() > 200;
}

void openWindow(AppWindow &w)
{
    w.window->activateWindow();
    QApplication::setActiveWindow(w.window);
    QVERIFY(QTest::qWaitForWindowExposed(w.window));
}

} // namespace

class tst_MeetingsWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { TalvikTheme::applyApplicationLook(*qApp); }

    // The window opens at 1200 × 780 and is then resized: every wrapped text
    // of the inspector and the transcript pane is as high as its lines, the
    // title is cut with "…" before the badge, and a long toast shows whole.
    void textsFitTheirWidth_data()
    {
        QTest::addColumn<QSize>("size"); // of the window's content
        QTest::newRow("minimum") << QSize(960, 640);
        QTest::newRow("default") << QSize(1200, 780);
        QTest::newRow("wide") << QSize(1440, 900);
    }
    void textsFitTheirWidth()
    {
        QFETCH(QSize, size);
        AppWindow w(AppWindowOptions{false, QList<MeetingRecord>{inspectedMeeting(), failedMeeting()}});
        QCOMPARE(w.window->size(), MainWindow::defaultSize);
        openWindow(w);
        // The shell gets `size`; the menu bar lies above it.
        w.window->resize(size.width(), size.height() + w.window->menuWidget()->height());
        QTRY_COMPARE_WITH_TIMEOUT(w.window->shell()->size(), size, kLoadedWaitMs);
        waitForLayout();

        auto *area = w.window->findChild<MeetingsDetailArea *>();
        QVERIFY(area);
        MeetingsInspector *inspector = area->inspector();
        auto *scroll = area->findChild<QScrollArea *>(QStringLiteral("inspectorScroll"));
        int wrapped = 0;
        for (QLabel *label : inspector->findChildren<QLabel *>()) {
            if (!label->wordWrap() || !label->isVisible())
                continue;
            ++wrapped;
            QVERIFY2(label->height() >= neededHeight(label),
                     qPrintable(QStringLiteral("%1: %2 < %3 (width %4, hfw %5)").arg(label->text().left(12))
                                    .arg(label->height()).arg(neededHeight(label)).arg(label->width())
                                    .arg(label->heightForWidth(label->width()))));
            const QRect inViewport(label->mapTo(scroll->viewport(), QPoint(0, 0)), label->size());
            QVERIFY(inViewport.right() < scroll->viewport()->width());
        }
        QVERIFY(wrapped >= 5); // summary, two decisions, the action item, the bookmark note

        // The title ends in "…" where it does not fit, and shows whole where it does.
        ElidedLabel *title = area->titleLabel();
        if (QFontMetrics(title->font()).horizontalAdvance(title->fullText()) > title->contentsRect().width()) {
            QVERIFY(title->text().endsWith(QStringLiteral("…")));
            QVERIFY(title->fullText().startsWith(title->text().chopped(1)));
        } else {
            QCOMPARE(title->text(), title->fullText());
        }
        QVERIFY(size.width() > 1200 || title->text().endsWith(QStringLiteral("…")));
        const QRect titleRect(title->mapTo(area, QPoint(0, 0)), title->size());
        const QRect badgeRect(area->engineBadge()->mapTo(area, QPoint(0, 0)), area->engineBadge()->size());
        QVERIFY(titleRect.right() < badgeRect.left());
        QVERIFY(QFontMetrics(title->font()).horizontalAdvance(title->text()) <= title->contentsRect().width());

        const QString toast = QString(60, QChar(u'가')).replace(10, 1, QChar(u' ')).replace(35, 1, QChar(u' '));
        w.state->showToast(toast);
        auto *capsule = w.window->findChild<ToastCapsule *>();
        QTRY_VERIFY_WITH_TIMEOUT(capsule->isVisible(), kLoadedWaitMs);
        const QStringList lines = capsule->lines(w.window->shell()->width());
        QVERIFY(lines.size() <= ToastCapsule::maxLines);
        QCOMPARE(lines.join(QString()).remove(QLatin1Char(' ')), QString(toast).remove(QLatin1Char(' ')));
        const QFontMetrics tfm(capsule->font());
        for (const QString &line : lines)
            QVERIFY(tfm.horizontalAdvance(line) <= capsule->width());
        QVERIFY(capsule->geometry().left() >= 0 && capsule->geometry().right() < w.window->shell()->width());

        // The failed meeting's message wraps within the transcript pane.
        w.state->setSelectedMeetingID(w.state->meetings().at(1).id);
        waitForLayout();
        TranscriptPane *pane = area->transcriptPane();
        QCOMPARE(pane->content(), TranscriptPane::Content::failed);
        auto *failed = pane->findChild<QLabel *>(QStringLiteral("failedText"));
        const auto inPane = [&] { return QRect(failed->mapTo(pane, QPoint(0, 0)), failed->size()); };
        QTRY_VERIFY2_WITH_TIMEOUT(inPane().left() >= 0 && inPane().right() < pane->width(),
            qPrintable(QStringLiteral("%1..%2 in %3").arg(inPane().left()).arg(inPane().right()).arg(pane->width())),
            kLoadedWaitMs);
        QVERIFY2(failed->height() >= neededHeight(failed),
                 qPrintable(QStringLiteral("%1 < %2 at width %3").arg(failed->height()).arg(neededHeight(failed))
                                .arg(failed->width())));
        QVERIFY(neededHeight(failed) > QFontMetrics(failed->font()).height()); // it did wrap
    }

    // ↓↓ in the list selects the third meeting; Ctrl+K, ↓ to a meeting row
    // and Return select it from the palette.
    void keyboardDrivesListAndPalette()
    {
        AppWindow w(AppWindowOptions{false, ShellFixtures::sampleMeetings()});
        openWindow(w);
        const QList<MeetingRecord> meetings = w.state->meetings();
        auto *list = w.window->findChild<QListView *>(QStringLiteral("meetingList"));
        QVERIFY(list);
        list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(list->hasFocus(), kLoadedWaitMs);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(w.state->selectedMeetingID(), std::optional<QString>(meetings.at(2).id));
        auto *area = w.window->findChild<MeetingsDetailArea *>();
        QCOMPARE(area->titleLabel()->fullText(), meetings.at(2).title);
        QTest::keyClick(list, Qt::Key_End);
        QCOMPARE(w.state->selectedMeetingID(), std::optional<QString>(meetings.last().id));
        QTest::keyClick(list, Qt::Key_Home);
        QCOMPARE(w.state->selectedMeetingID(), std::optional<QString>(meetings.first().id));

        // Tab follows the screen: from the panel's header into the panel.
        auto *collapse = w.window->findChild<QWidget *>(QStringLiteral("panel.collapse"));
        collapse->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(collapse->hasFocus(), kLoadedWaitMs);
        QTest::keyClick(collapse, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("recordButton"));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(w.state->showCommandPalette(), kLoadedWaitMs);
        auto *palette = w.window->findChild<CommandPaletteOverlay *>();
        QTRY_VERIFY_WITH_TIMEOUT(palette->searchField()->hasFocus(), kLoadedWaitMs);
        QVERIFY(!palette->highlightedRow());
        // Three quick actions, then the meetings: the fifth row is the second meeting.
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QVERIFY(palette->searchField()->hasFocus());
        QCOMPARE(palette->highlightedRow()->text(), meetings.at(1).title);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(palette->highlightedRow()->text(), meetings.at(0).title);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!w.state->showCommandPalette(), kLoadedWaitMs);
        QCOMPARE(w.state->selectedMeetingID(), std::optional<QString>(meetings.at(1).id));
    }

    // During a recording: the open palette's record row turns at once, Tab
    // reaches "일시정지" with a visible focus ring, and Space presses it.
    void keyboardDuringARecording()
    {
        AppWindow w(AppWindowOptions{false, ShellFixtures::sampleMeetings()});
        openWindow(w);
        w.state->setShowCommandPalette(true);
        auto *palette = w.window->findChild<CommandPaletteOverlay *>();
        QVERIFY(palette);
        const auto recordRow = [&] {
            for (auto *row : palette->findChildren<QAbstractButton *>(QStringLiteral("palette.record"))) {
                if (!row->isHidden())
                    return row;
            }
            return static_cast<QAbstractButton *>(nullptr);
        };
        QCOMPARE(recordRow()->text(), QStringLiteral("새 회의 녹음 시작"));
        w.state->startNewRecording();
        (void)QTest::qWaitFor(
            [&] { return w.state->recorder()->isRecording() || w.state->toastMessage(); }, kLoadedWaitMs);
        if (!w.state->recorder()->isRecording())
            QSKIP("no recording could start on this machine (sound server missing)");
        QCOMPARE(recordRow()->text(), QStringLiteral("녹음 종료하고 받아쓰기"));
        QTest::keyClick(palette->searchField(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!w.state->showCommandPalette(), kLoadedWaitMs);

        auto *banner = w.window->findChild<LiveRecordingBanner *>();
        QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), kLoadedWaitMs);
        // At the minimum size the memo field still shows its whole placeholder.
        w.window->resize(960, 640 + w.window->menuWidget()->height());
        QTRY_COMPARE_WITH_TIMEOUT(w.window->shell()->size(), QSize(960, 640), kLoadedWaitMs);
        waitForLayout();
        QLineEdit *memo = banner->memoField();
        QVERIFY(memo->contentsRect().width() - 4 >= QFontMetrics(memo->font()).horizontalAdvance(memo->placeholderText()));
        auto *pause = banner->findChild<QAbstractButton *>(QStringLiteral("pauseButton"));
        banner->memoField()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(banner->memoField()->hasFocus(), kLoadedWaitMs);
        const QImage before = pause->grab().toImage();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_VERIFY_WITH_TIMEOUT(pause->hasFocus(), kLoadedWaitMs);
        QVERIFY(!showsBrandColour(before));
        QVERIFY(showsBrandColour(pause->grab().toImage()));
        QVERIFY(!w.state->recorder()->isPaused());
        QTest::keyClick(pause, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(w.state->recorder()->isPaused(), kLoadedWaitMs);
        QCOMPARE(pause->text(), QStringLiteral("계속"));
        QTest::keyClick(pause, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!w.state->recorder()->isPaused(), kLoadedWaitMs);
        w.state->stopRecording();
        QTRY_VERIFY_WITH_TIMEOUT(!w.state->recorder()->isRecording(), kLoadedWaitMs);
    }

    // The search field is found by its name and shows the focus ring on
    // its box while it has the focus, whether Tab or a click put it there.
    void searchFieldShowsFocus()
    {
        AppWindow w(AppWindowOptions{false, ShellFixtures::sampleMeetings()});
        openWindow(w);
        QLineEdit *search = nullptr;
        for (auto *edit : w.window->findChildren<QLineEdit *>()) {
            if (edit->accessibleName() == QStringLiteral("회의 목록 검색"))
                search = edit;
        }
        QVERIFY(search);
        QWidget *box = search->parentWidget();
        QVERIFY(!showsBrandColour(box->grab().toImage()));
        for (const Qt::FocusReason reason : {Qt::TabFocusReason, Qt::MouseFocusReason}) {
            search->setFocus(reason);
            QTRY_VERIFY_WITH_TIMEOUT(search->hasFocus(), kLoadedWaitMs);
            QVERIFY(showsBrandColour(box->grab().toImage()));
            search->clearFocus();
            QTRY_VERIFY_WITH_TIMEOUT(!search->hasFocus(), kLoadedWaitMs);
            QVERIFY(!showsBrandColour(box->grab().toImage()));
        }
    }

    // The keyboard focus ring shows on "내보내기" (a tool button with a style
    // sheet), and on the brand-filled buttons as a white ring inside the
    // brand ring, which alone would vanish into the fill.
    void focusRingsOnExportAndBrandButtons()
    {
        AppWindow w(AppWindowOptions{false, ShellFixtures::sampleMeetings()});
        const MeetingRecord first = w.state->meetings().at(0);
        QVERIFY(QDir().mkpath(w.state->audioDir()));
        QFile audio(w.state->audioDir() + QLatin1Char('/') + first.audioFileName); // gives the player bar
        QVERIFY(audio.open(QIODevice::WriteOnly));
        audio.close();
        openWindow(w);
        w.state->setSelectedMeetingID(w.state->meetings().at(1).id);
        w.state->setSelectedMeetingID(first.id);
        waitForLayout();
        auto *exportButton = w.window->findChild<QAbstractButton *>(QStringLiteral("exportButton"));
        auto *record = w.window->findChild<QAbstractButton *>(QStringLiteral("recordButton"));
        auto *play = w.window->findChild<QAbstractButton *>(QStringLiteral("playButton"));
        QVERIFY(exportButton && record && play);
        QTRY_VERIFY_WITH_TIMEOUT(exportButton->isVisible() && record->isVisible() && play->isVisible(), kLoadedWaitMs);
        QCOMPARE(record->text(), QStringLiteral("새 회의 녹음"));

        const QImage exportBefore = exportButton->grab().toImage();
        const QImage recordBefore = record->grab().toImage();
        const QImage playBefore = play->grab().toImage();
        QVERIFY(!showsBrandColour(exportBefore));
        QVERIFY(!whiteInsideLeftEdge(recordBefore));
        QVERIFY(!whiteInsideLeftEdge(playBefore));

        // As after a Tab press.
        w.window->setAttribute(Qt::WA_KeyboardFocusChange);
        exportButton->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(exportButton->hasFocus(), kLoadedWaitMs);
        QVERIFY(showsBrandColour(exportButton->grab().toImage()));
        for (QAbstractButton *brandButton : {record, play}) {
            brandButton->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(brandButton->hasFocus(), kLoadedWaitMs);
            QVERIFY2(whiteInsideLeftEdge(brandButton->grab().toImage()), qPrintable(brandButton->objectName()));
        }
    }

    // Changes of the shown meeting leave an open rename field alone: its
    // text and focus stay, and cards whose content did not change are kept.
    void inspectorUpdatesInPlace()
    {
        MeetingRecord m = inspectedMeeting();
        AppWindow w(AppWindowOptions{false, QList<MeetingRecord>{m}});
        openWindow(w);
        auto *area = w.window->findChild<MeetingsDetailArea *>();
        MeetingsInspector *inspector = area->inspector();
        auto *summary = inspector->findChild<QWidget *>(QStringLiteral("summaryCard"));
        QVERIFY(summary);
        inspector->openRename(QStringLiteral("화자 1"));
        QLineEdit *field = inspector->renameField();
        QVERIFY(field);
        QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), kLoadedWaitMs);
        field->selectAll();
        typeText(field, QStringLiteral("진행자"));
        QCOMPARE(field->text(), QStringLiteral("진행자"));

        // Another speaker is renamed meanwhile (from elsewhere).
        w.state->renameSpeaker(m.id, QStringLiteral("화자 2"), QStringLiteral("참석자"));
        waitForLayout();
        field = inspector->renameField();
        QVERIFY(field);
        QCOMPARE(field->text(), QStringLiteral("진행자"));
        QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), kLoadedWaitMs);
        QCOMPARE(inspector->findChild<QWidget *>(QStringLiteral("summaryCard")), summary);

        // With the focus elsewhere, an update does not pull it back.
        auto *search = w.window->findChild<QLineEdit *>(QStringLiteral("meetingSearch"));
        search->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(search->hasFocus(), kLoadedWaitMs);
        w.state->renameSpeaker(m.id, QStringLiteral("참석자"), QStringLiteral("참석자 2"));
        waitForLayout();
        QVERIFY(search->hasFocus());
        QCOMPARE(inspector->renameField()->text(), QStringLiteral("진행자"));
    }
};

QTEST_MAIN(tst_MeetingsWindow)
#include "tst_meetings_window.moc"
