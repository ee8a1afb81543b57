// The meetings workspace end to end, as a person would use it: record from
// the welcome view with speech played into the sound server's microphone,
// watch the meters and leave a memo, stop, wait for the local whisper-cli
// (with a generated model) to transcribe, play the recording, click a
// segment, rename a speaker, copy Markdown and SRT, delete the meeting to the
// Trash, and import an MP3 by a drop.

#include "MeetingsFixtures.h"
#include "support/TestSupport.h"
#include "transcription/WhisperTestModel.h"

#include "app/AppState.h"
#include "services/AudioCaptureEngine.h"
#include "services/ModelHubStore.h"
#include "ui/TalvikTheme.h"
#include "ui/meetings/AudioMeterChip.h"
#include "ui/FlatButton.h"
#include "ui/meetings/LiveRecordingBanner.h"
#include "ui/meetings/MeetingListModel.h"
#include "ui/meetings/MeetingsDetailArea.h"
#include "ui/meetings/MeetingsInspector.h"
#include "ui/meetings/MeetingsSidebarPanel.h"
#include "ui/meetings/TranscriptDelegate.h"
#include "ui/meetings/TranscriptModel.h"
#include "ui/meetings/TranscriptPane.h"
#include "ui/player/MediaFilePlayer.h"
#include "ui/player/SimpleAudioPlayer.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Runs one long scenario against a real AppState, recorder, player and whisper-cli, with the
// sidebar and the detail area in one window. Clicks, keys and drop events go in at the widgets,
// and the checks read the AppState, the clipboard and the disk. Each stage needs what the one
// before left behind: the recorded meeting is transcribed, played, edited, exported and deleted,
// and the speech file made for the microphone is later turned into the MP3. Recording and
// transcription go on in the event loop, so their results are waited for with a time limit.
class TestMeetingsEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        TalvikTheme::applyApplicationLook(*qApp);
        m_tool = WhisperTestModel::toolPath();
        // A failure here makes Qt Test skip the scenario, so a missing tool is reported at once
        // and not as a failed transcription minutes later.
        QVERIFY2(!m_tool.isEmpty(), "whisper-cli not found: set WHISPER_CLI or run scripts/build-whisper.sh");
    }

    void recordTranscribePlayEditDelete()
    {
        TempHome home;
        // The local backend finds the tool beside the running binary (this
        // test has a folder of its own).
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/whisper-cli");
        // Canonical paths follow links, so a link that already leads to the tool is kept, and the
        // tool itself is not removed if it lies in this folder. A missing file gives an empty
        // path, which differs, so the link is made.
        if (QFileInfo(beside).canonicalFilePath() != QFileInfo(m_tool).canonicalFilePath()) {
            // QFile::link does not replace an existing file. The result is not checked because
            // there may be nothing to remove.
            QFile::remove(beside);
            QVERIFY(QFile::link(m_tool, beside));
        }

        // Made after the home and before the host: on leaving the function the widgets go first,
        // then the AppState they point to, then the home.
        AppState app;
        const ModelCatalogEntry engine = app.modelHub()->activeEntry();
        QVERIFY(engine.fileName);
        QVERIFY(QDir().mkpath(app.modelHub()->modelsDirectory()));
        // The weights are random, so the words of the transcript cannot be foreseen; the checks
        // below ask only that segments exist.
        QVERIFY(WhisperTestModel::writeRandom(app.modelHub()->modelsDirectory() + QLatin1Char('/') + *engine.fileName));

        QWidget host;
        auto *l = new QHBoxLayout(&host);
        l->setContentsMargins(0, 0, 0, 0);
        auto *sidebar = new MeetingsSidebarPanel(&app, &host);
        sidebar->setFixedWidth(248);
        l->addWidget(sidebar);
        auto *detail = new MeetingsDetailArea(&app, &host);
        l->addWidget(detail, 1);
        host.resize(1200, 760);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(detail->showsWelcome());

        // Record from the welcome view, with speech on the microphone.
        float loudest = 0;
        // Reads the level from the banner's chip and not from the signal, so it shows that the
        // sound reached the display. The highest value is kept, as speech has pauses.
        connect(app.recorder(), &AudioCaptureEngine::micLevelChanged, this,
                [&] { loudest = std::max(loudest, detail->recordingBanner()->micChip()->level()); });
        QTest::mouseClick(host.findChild<FlatButton *>(QStringLiteral("welcomeRecordButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(app.recorder()->isRecording(), kLoadedWaitMs);
        QVERIFY(detail->recordingBanner()->isVisible());
        QVERIFY(!detail->showsWelcome());
        QTemporaryDir work;
        const QString speech = work.filePath(QStringLiteral("speech.wav"));
        // Blocks until the speech file is written, while the recording is already running. A tool
        // that is missing or crashes gives a negative result, which also fails the comparison.
        QCOMPARE(QProcess::execute(QStringLiteral("espeak-ng"),
                                   {QStringLiteral("-v"), QStringLiteral("ko"), QStringLiteral("-w"), speech,
                                    QStringLiteral("이번 주 출시 일정을 확인하겠습니다. 금요일 오전에 배포합니다.")}),
                 0);
        QProcess feed;
        // Started without waiting, because the event loop has to run during the playback for the
        // meter to move.
        feed.start(QStringLiteral("paplay"), {QStringLiteral("--device=micfeed"), speech});
        QTRY_VERIFY_WITH_TIMEOUT(loudest > 0.02f, kLoadedWaitMs); // the meter moved

        QLineEdit *memo = detail->recordingBanner()->memoField();
        // Hangul letters have no key code of their own, so each one is sent as the text of an
        // unknown key.
        for (QChar c : QStringLiteral("배포 일정"))
            QTest::sendKeyEvent(QTest::Click, memo, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::keyClick(memo, Qt::Key_Return);
        QCOMPARE(app.liveBookmarks().size(), 1);
        // Makes sure of more than four seconds of recording, and the next line lets the speech
        // finish before the stop.
        QTRY_VERIFY_WITH_TIMEOUT(app.recorder()->elapsed() > 4.0, kLoadedWaitMs);
        feed.waitForFinished(kLoadedWaitMs);

        QTest::mouseClick(detail->recordingBanner()->stopButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!app.recorder()->isRecording(), kLoadedWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!detail->recordingBanner()->isVisible(), kLoadedWaitMs);
        QCOMPARE(app.meetings().size(), 1);
        const QString id = app.meetings().first().id;
        // Waits for either end state: a failure stops the wait at once, and its message is printed
        // below, instead of using up the three minutes.
        QTRY_VERIFY_WITH_TIMEOUT(app.meeting(id)->status == MeetingStatus::done ||
                                     app.meeting(id)->status == MeetingStatus::failed,
                                 180000);
        QVERIFY2(app.meeting(id)->status == MeetingStatus::done, qPrintable(app.meeting(id)->errorMessage));
        // A copy, because the record is renamed and deleted below while its segments, old speaker
        // name and file name are still needed.
        const MeetingRecord done = *app.meeting(id);
        QVERIFY(!done.segments.isEmpty());
        QCOMPARE(done.bookmarks.size(), 1);
        QCOMPARE(done.bookmarks.first().note, QStringLiteral("배포 일정"));
        TranscriptPane *pane = detail->transcriptPane();
        QCOMPARE(pane->content(), TranscriptPane::Content::segments);
        QVERIFY(pane->hasPlayerBar());

        // Play the recording; then a click on a timestamp jumps there.
        SimpleAudioPlayer *player = detail->player();
        QTest::mouseClick(host.findChild<FlatButton *>(QStringLiteral("playButton")), Qt::LeftButton);
        QVERIFY(player->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(player->currentTime() > 0.2, kLoadedWaitMs);
        QListView *list = pane->segmentList();
        const int lastRow = list->model()->rowCount() - 1;
        const QModelIndex last = list->model()->index(lastRow, 0);
        // The row has to be in view before its rectangle is taken, or the click would land outside
        // the viewport.
        list->scrollTo(last);
        auto *delegate = static_cast<TranscriptDelegate *>(list->itemDelegate());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          delegate->timestampRect(list->visualRect(last), last).center());
        // The row number serves as the segment index, so this also holds the list to one row per
        // segment in the same order.
        QCOMPARE(player->currentTime(), done.segments.at(lastRow).start);
        QVERIFY(player->isPlaying());
        QTest::mouseClick(host.findChild<FlatButton *>(QStringLiteral("playButton")), Qt::LeftButton);
        QVERIFY(!player->isPlaying());

        // Rename the first speaker.
        if (!done.speakers.isEmpty()) {
            const QString before = done.speakers.first();
            auto *name = detail->inspector()->findChild<FlatButton *>(QStringLiteral("speakerNameButton"));
            QVERIFY(name);
            QTest::mouseClick(name, Qt::LeftButton);
            // Fetched after the click, which opens the field.
            QLineEdit *field = detail->inspector()->renameField();
            QVERIFY(field);
            // With the old name selected, the first letter typed replaces it.
            field->selectAll();
            for (QChar c : QStringLiteral("진행자"))
                QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::keyClick(field, Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(app.meeting(id)->speakers.contains(QStringLiteral("진행자")), kLoadedWaitMs);
            QVERIFY(!app.meeting(id)->speakers.contains(before));
        }

        // Copy Markdown and SRT from the toolbar.
        for (const QString &item : {QStringLiteral("마크다운 복사 (.md)"), QStringLiteral("자막 복사 (.srt)")}) {
            for (QAction *a : detail->exportMenu()->actions())
                if (a->text() == item)
                    a->trigger();
            // Read anew, since the copy in done still has the speaker's old name. The expected
            // text comes from the same exporters, so this checks the way to the clipboard and not
            // the format.
            const MeetingRecord now = *app.meeting(id);
            QCOMPARE(QApplication::clipboard()->text(),
                     item.contains(QStringLiteral("srt")) ? AppState::exportSRT(now) : AppState::exportMarkdown(now));
            QVERIFY(!QApplication::clipboard()->text().isEmpty());
        }

        // Delete it: the record goes and the recording moves to the Trash.
        const QString audio = app.audioDir() + QLatin1Char('/') + done.audioFileName;
        QVERIFY(QFileInfo(audio).isFile());
        // Made without a parent, so the pointer here owns the menu.
        std::unique_ptr<QMenu> menu(sidebar->createContextMenu(id, nullptr));
        for (QAction *a : menu->actions())
            if (a->text() == QStringLiteral("삭제"))
                a->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(app.meetings().isEmpty(), kLoadedWaitMs);
        QVERIFY(!QFileInfo::exists(audio));
        QVERIFY(QFileInfo(home.dataDir() + QStringLiteral("/Trash/files/") + done.audioFileName).isFile());
        QVERIFY(detail->showsWelcome());
        // Writes out what is still pending, so that the store read next from disk reflects the
        // deletion.
        app.flushStore();
        QVERIFY(MeetingsFixtures::readStore(home.appSupportDir()).isEmpty());

        // Import an MP3 by dropping it on the main area.
        const QString mp3 = work.filePath(QStringLiteral("인터뷰.mp3"));
        QCOMPARE(QProcess::execute(QStringLiteral("ffmpeg"),
                                   {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                                    QStringLiteral("-i"), speech, mp3}),
                 0);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(mp3)});
        // The enter event comes before the drop, as in a real drag, and both are sent straight to
        // the detail area in its own coordinates.
        QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(detail, &enter);
        QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(detail, &drop);
        QTRY_COMPARE_WITH_TIMEOUT(app.meetings().size(), 1, kLoadedWaitMs);
        QVERIFY(app.meetings().first().audioFileName.endsWith(QStringLiteral(".mp3")));
        QTRY_VERIFY_WITH_TIMEOUT(app.meetings().first().status == MeetingStatus::done ||
                                     app.meetings().first().status == MeetingStatus::failed,
                                 180000);
        QVERIFY2(app.meetings().first().status == MeetingStatus::done, qPrintable(app.meetings().first().errorMessage));
        QCOMPARE(sidebar->listModel()->rowCount(), 1);
        app.flushStore();
    }

private:
    QString m_tool;
};

int main(int argc, char **argv)
{
    // Under the test X server when there is one, else offscreen. The sound
    // server is found through the runtime folder as it is before the test's
    // private home moves it.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A server named by the caller is kept. Otherwise a runtime folder of /run/user/1000 gives
    // unix:/run/user/1000/pulse/native.
    if (!qEnvironmentVariableIsSet("PULSE_SERVER") && qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        qputenv("PULSE_SERVER", "unix:" + qgetenv("XDG_RUNTIME_DIR") + "/pulse/native");
    MediaFilePlayer::preferFfmpegBackend();
    QApplication app(argc, argv);
    TestMeetingsEndToEnd t;
    // The result is not 0 when a check failed, and so becomes the exit code.
    return QTest::qExec(&t, argc, argv);
}

#include "tst_meetings_e2e.moc"
