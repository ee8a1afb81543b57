// The record popover with the real recorder and the file-fed microphone:
// start, clock, pause, marks by Return and by "표시" (five newest listed,
// all kept by the stopped meeting), the rail's record button, and a call in
// another process shown as a banner and a dot.

#include "RailFixtures.h"
#include "support/MicrophoneFeed.h"

#include "app/AppState.h"
#include "services/AudioCaptureEngine.h"
#include "services/CallAutoDetector.h"
#include "ui/FlatButton.h"
#include "ui/rail/RecordPopoverContent.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <cmath>

using namespace RailFixtures;

namespace {

// The cast gives null when the open popover holds another tool's content. The tests use the result
// unchecked, so the record tool has to be opened with clickTool first.
RecordPopoverContent *recordContent()
{
    return qobject_cast<RecordPopoverContent *>(rail().popoverView()->content());
}

// Searches the popover's content afresh at each call, through nested children, for a widget with
// this type and object name; null when nothing matches. Hidden widgets are found too.
template <typename T> T *part(const QString &name)
{
    return rail().popoverView()->content()->findChild<T *>(name);
}

// Gathers the rows in the order findChildren walks the widget tree, not by position on screen.
// Hidden labels would count as well, so comparing the whole list also proves that no older row was
// left behind.
QStringList listedNotes()
{
    QStringList out;
    for (QLabel *l : rail().popoverView()->content()->findChildren<QLabel *>(QStringLiteral("record.bookmark.note")))
        out << l->text();
    return out;
}

} // namespace

// Each test builds its own RailApp, opens the record popover, and then checks that the widgets
// agree with what the recorder or the call detector reports.
class tst_RailRecord : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips the tests below as well.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (DISPLAY)");
    }

    void recordFromThePopover()
    {
        RailApp f;
        AudioCaptureEngine *recorder = f.state->recorder();
        QVERIFY(clickTool(EdgeBarTool::record));
        QCOMPARE(part<QLabel>(QStringLiteral("record.state"))->text(), QStringLiteral("로컬 듀얼 녹음 대기"));
        QCOMPARE(part<QLabel>(QStringLiteral("record.time"))->text(), QStringLiteral("최대 4시간"));
        // These parts exist before a recording starts and are merely hidden, so the lookup
        // succeeds and only visibility is tested.
        QVERIFY(!part<FlatButton>(QStringLiteral("record.pause"))->isVisible());
        QVERIFY(!recordContent()->noteField()->isVisible());
        QVERIFY(!part<QWidget>(QStringLiteral("record.banner"))->isVisible());

        // Local to the test: a failing check returns early, and the destructor then ends the
        // process.
        QProcess pacat;
        QVERIFY2(feedMicrophone(pacat, 30), "pacat (pulseaudio-utils) is needed to feed the microphone");
        QTest::mouseClick(control<FlatButton>(QStringLiteral("녹음 시작")), Qt::LeftButton);
        // Either outcome ends the wait. A start that fails with a toast is reported at once by the
        // next check, with the toast's text, instead of running into the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording() || f.state->toastMessage(), kLoadedWaitMs);
        QVERIFY2(recorder->isRecording(), qPrintable(f.state->toastMessage().value_or(QString())));
        QCOMPARE(part<QLabel>(QStringLiteral("record.state"))->text(), QStringLiteral("녹음 중 · 시스템 + 마이크"));
        QVERIFY(control<FlatButton>(QStringLiteral("녹음 종료하고 받아쓰기")));
        QTRY_VERIFY_WITH_TIMEOUT(recorder->elapsed() >= 1.0, kLoadedWaitMs);
        // The last digit is left open because the wait may end late: both 00:01 and 00:07 pass.
        QVERIFY(part<QLabel>(QStringLiteral("record.time"))->text().startsWith(QStringLiteral("00:0")));
        // The rail's record button: stop symbol, danger colours and dot, also
        // while another tool is active.
        RailToolButton *recordButton = rail().railView()->button(EdgeBarTool::record);
        QCOMPARE(recordButton->symbol(), QStringLiteral("stop.fill"));
        QCOMPARE(recordButton->dot(), RailToolButton::Dot::danger);
        // The popover's header keeps the microphone while the rail button shows the stop symbol.
        QCOMPARE(rail().popoverView()->findChild<QLabel *>(QStringLiteral("popover.icon"))->property("symbol").toString(),
                 QStringLiteral("mic"));

        // Pause stops the clock; "계속" resumes.
        FlatButton *pause = part<FlatButton>(QStringLiteral("record.pause"));
        QCOMPARE(pause->text(), QStringLiteral("일시정지"));
        QTest::mouseClick(pause, Qt::LeftButton);
        // One button serves both directions and its text names the next action. The text is
        // compared without a further wait, so it has to change together with the recorder's state.
        QTRY_VERIFY_WITH_TIMEOUT(recorder->isPaused(), kLoadedWaitMs);
        QCOMPARE(pause->text(), QStringLiteral("계속"));
        const QString frozen = part<QLabel>(QStringLiteral("record.time"))->text();
        // Longer than one second, so a clock that still ran would show a different second.
        QTest::qWait(1300);
        QCOMPARE(part<QLabel>(QStringLiteral("record.time"))->text(), frozen);
        QTest::mouseClick(pause, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!recorder->isPaused(), kLoadedWaitMs);
        QCOMPARE(pause->text(), QStringLiteral("일시정지"));

        // Marks: Return and "표시" do the same; the note is trimmed, an empty
        // one shows as "중요 지점", and the field empties.
        QLineEdit *note = recordContent()->noteField();
        typeText(note, QStringLiteral("  첫 메모  "));
        QTest::keyClick(note, Qt::Key_Return);
        QCOMPARE(note->text(), QString());
        // Live bookmarks are newest first, so first() is the mark just made.
        QCOMPARE(f.state->liveBookmarks().first().note, QStringLiteral("첫 메모"));
        typeText(note, QStringLiteral(" \t "));
        QTest::mouseClick(control<FlatButton>(QStringLiteral("표시")), Qt::LeftButton);
        QCOMPARE(note->text(), QString());
        // The stored note stays empty; the substitute text exists only in the list's label.
        QCOMPARE(f.state->liveBookmarks().first().note, QString());
        QCOMPARE(listedNotes(), (QStringList{QStringLiteral("중요 지점"), QStringLiteral("첫 메모")}));
        // Five more marks on top of the two make seven, which pushes both earlier ones out of the
        // five listed rows.
        for (int i = 3; i <= 7; ++i) {
            typeText(note, QStringLiteral("메모 %1").arg(i));
            QTest::keyClick(note, Qt::Key_Return);
        }
        QCOMPARE(f.state->liveBookmarks().size(), 7);
        QCOMPARE(listedNotes(), (QStringList{QStringLiteral("메모 7"), QStringLiteral("메모 6"), QStringLiteral("메모 5"),
                                             QStringLiteral("메모 4"), QStringLiteral("메모 3")}));

        // Stop and transcribe (well past the 3 s a meeting needs, also when
        // a busy machine delivers the sound late): the meeting
        // keeps every mark; the popover is idle.
        QTRY_VERIFY_WITH_TIMEOUT(recorder->elapsed() >= 6.0, kLoadedWaitMs);
        QVERIFY(f.state->activeDraftID());
        // Copied before the stop click, so that the finished meeting can be looked up by it
        // afterwards.
        const QString id = *f.state->activeDraftID();
        QTest::mouseClick(control<FlatButton>(QStringLiteral("녹음 종료하고 받아쓰기")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!recorder->isRecording(), kLoadedWaitMs);
        // The feed ends only after the recorder has stopped, so the recording never loses its
        // sound midway.
        pacat.kill();
        pacat.waitForFinished();
        QCOMPARE(part<QLabel>(QStringLiteral("record.state"))->text(), QStringLiteral("로컬 듀얼 녹음 대기"));
        // The pointer was taken during the recording, so the popover has to keep the same field
        // when it turns idle.
        QVERIFY(!note->isVisible());
        QVERIFY(!part<QWidget>(QStringLiteral("record.bookmarks"))->isVisible());
        // Finishing the file can take a while on a busy machine.
        auto finished = [&] {
            // Looked up at each call, since the meeting may not be there yet. A missing meeting
            // prints -1 marks, which sets it apart from one kept with 0.
            const MeetingRecord *m = f.state->meeting(id);
            return QStringLiteral("meeting %1, status %2, %3 marks, toast: %4")
                .arg(m ? QStringLiteral("kept") : QStringLiteral("missing"), m ? rawValue(m->status) : QString())
                .arg(m ? int(m->bookmarks.size()) : -1)
                .arg(f.state->toastMessage().value_or(QString()));
        };
        // Waits for the marks, not for a particular status; the status appears only in the failure
        // message.
        QTRY_VERIFY2_WITH_TIMEOUT(f.state->meeting(id) && f.state->meeting(id)->bookmarks.size() == 7,
                                  qPrintable(finished()), kLoadedWaitMs);
        QStringList kept;
        for (const MeetingBookmark &b : f.state->meeting(id)->bookmarks)
            kept << b.note;
        // The saved order is left open. The oldest and the newest note, together with the count of
        // 7, show that the list's limit of five did not reach the meeting.
        QVERIFY2(kept.contains(QStringLiteral("첫 메모")) && kept.contains(QStringLiteral("메모 7")), qPrintable(kept.join(u'|')));
        QCOMPARE(recordButton->dot(), RailToolButton::Dot::none);
        QCOMPARE(recordButton->symbol(), QStringLiteral("mic"));
    }

    void callInAnotherProcess()
    {
        RailApp f;
        QVERIFY(clickTool(EdgeBarTool::record));
        QWidget *banner = part<QWidget>(QStringLiteral("record.banner"));
        QVERIFY(!banner->isVisible());
        QProcess other;
        // Opens a recording stream and discards the sound, so the microphone stays in use until
        // the process is killed.
        other.start(QStringLiteral("parec"), {QStringLiteral("--raw"), QStringLiteral("/dev/null")});
        QVERIFY2(other.waitForStarted(), "parec (pulseaudio-utils) is needed");
        // Ends the other process when a check fails and returns early.
        auto stop = qScopeGuard([&other] {
            other.kill();
            other.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(f.state->callDetector()->detectedAppName().has_value(), kLoadedWaitMs);
        // Checked without a wait: the banner has to appear together with the detected name.
        QVERIFY(banner->isVisible());
        // parec is no call application: the call goes by the fallback name,
        // which already says "통화".
        QCOMPARE(*f.state->callDetector()->detectedAppName(), CallAutoDetector::kFallbackName);
        QCOMPARE(banner->findChildren<QLabel *>().first()->text(), QStringLiteral("음성 통화가 감지되었습니다."));
        QCOMPARE(rail().railView()->button(EdgeBarTool::record)->dot(), RailToolButton::Dot::brand);
        // From here the test ends the process itself, to watch the call disappear, so the guard
        // must not do it again.
        stop.dismiss();
        other.kill();
        other.waitForFinished();
        QTRY_VERIFY_WITH_TIMEOUT(!f.state->callDetector()->detectedAppName(), kLoadedWaitMs);
        QVERIFY(!banner->isVisible());
        QCOMPARE(rail().railView()->button(EdgeBarTool::record)->dot(), RailToolButton::Dot::none);
    }
};

// Supplies main() and runs the private slots in the order they are declared. The moc file is
// included because the Q_OBJECT class lives in this source file, not in a header.
QTEST_MAIN(tst_RailRecord)
#include "tst_rail_record.moc"
