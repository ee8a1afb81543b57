// Renders the main window in states reached as a person reaches them, into
// PNG files: meetings_live_screenshots <output folder>.
// - a real recording with speech on the microphone, running and paused;
// - its transcription in progress through the local whisper-cli (with a
//   generated model);
// - the inspector with long texts at the minimum and at a wide window size;
// - the keyboard focus ring on the banner's pause button.
// Needs the environment of scripts/test.sh (X server, sound server with the
// "micfeed" microphone feed, espeak-ng); run by scripts/screenshots-meetings.sh.
// Not a test.

#include "MeetingsFixtures.h"
#include "support/ScreenshotTool.h"
#include "support/TestSupport.h"
#include "transcription/WhisperTestModel.h"

#include "app/AppState.h"
#include "services/AudioCaptureEngine.h"
#include "services/ModelHubStore.h"
#include "ui/Screenshot.h"
#include "ui/TalvikTheme.h"
#include "ui/meetings/LiveRecordingBanner.h"
#include "ui/meetings/MeetingsDetailArea.h"
#include "ui/shell/MainShellView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/TalvikMacApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

using ScreenshotTool::shoot;
using ScreenshotTool::typeText;

bool fail(const char *what)
{
    qWarning("FAILED: %s", what);
    return false;
}

// Sizes the window so that its content (the shell) gets `content`.
void resizeContent(MainWindow *w, QSize content)
{
    w->resize(content.width(), content.height() + w->menuBar()->height());
    (void)QTest::qWaitFor([&] { return w->shell()->size() == content; }, 3000);
}

const QString kLong = QStringLiteral(
    "다음 분기 출시 일정은 베타 사용자 피드백을 모두 반영한 뒤 확정하기로 했고, 그 전까지 온보딩 화면과 "
    "녹음 안내 문구를 다시 다듬어 디자인 팀과 함께 검토하기로 했습니다.");

MeetingRecord longTextMeeting()
{
    MeetingRecord m = MeetingsFixtures::weekly();
    m.title = QStringLiteral("2026 하반기 제품 로드맵과 파트너 연동 일정, 출시 전 보안 점검 범위를 정하는 회의");
    m.summary = kLong + QLatin1Char(' ') + QStringLiteral("QA는 목요일까지 끝내고 금요일 오전에 배포합니다.");
    m.decisions = {kLong, QStringLiteral("금요일 오전에 배포한다")};
    m.actionItems = {QStringLiteral("릴리스 노트 정리 (김민지)"), kLong};
    m.bookmarks.first().note = kLong;
    return m;
}

// Records speech from the microphone, pauses, stops and catches the
// transcription while it runs.
bool recordAndTranscribe(const QString &out)
{
    const QString tool = WhisperTestModel::toolPath();
    if (tool.isEmpty())
        return fail("whisper-cli not found: set WHISPER_CLI or run scripts/build-whisper.sh");
    // The local backend finds the tool beside the running binary.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/whisper-cli");
    if (QFileInfo(beside).canonicalFilePath() != QFileInfo(tool).canonicalFilePath()) {
        QFile::remove(beside);
        if (!QFile::link(tool, beside))
            return fail("could not place whisper-cli beside the binary");
    }
    WhisperTestModel::limitCpus(1); // a slow enough transcription to be seen

    TempHome home;
    MeetingsFixtures::writeStore(home.appSupportDir(), {MeetingsFixtures::weekly()});
    AppState state;
    const ModelCatalogEntry engine = state.modelHub()->activeEntry();
    if (!engine.fileName || !QDir().mkpath(state.modelHub()->modelsDirectory()) ||
        !WhisperTestModel::writeRandom(state.modelHub()->modelsDirectory() + QLatin1Char('/') + *engine.fileName))
        return fail("could not write the generated whisper model");
    TalvikMacApp app(&state, TalvikMacApp::Options{false, false});
    MainWindow *w = app.openMainWindow();
    resizeContent(w, QSize(1200, 780));
    QApplication::setActiveWindow(w);
    (void)QTest::qWaitForWindowActive(w);

    QTemporaryDir work;
    const QString speech = work.filePath(QStringLiteral("speech.wav"));
    if (QProcess::execute(QStringLiteral("espeak-ng"),
                          {QStringLiteral("-v"), QStringLiteral("ko"), QStringLiteral("-s"), QStringLiteral("150"),
                           QStringLiteral("-w"), speech,
                           QStringLiteral("이번 주 출시 일정을 확인하겠습니다. QA는 목요일까지 끝내고, 금요일 오전에 "
                                          "배포합니다. 릴리스 노트는 제가 정리해서 공유하겠습니다.")}) != 0)
        return fail("espeak-ng could not speak");

    // Ctrl+R starts the recording, as the menu command does.
    QTest::keyClick(w, Qt::Key_R, Qt::ControlModifier);
    if (!QTest::qWaitFor([&] { return state.recorder()->isRecording(); }, 15000))
        return fail("the recording did not start");
    QProcess feed;
    feed.start(QStringLiteral("paplay"), {QStringLiteral("--device=micfeed"), speech});
    auto *detail = w->findChild<MeetingsDetailArea *>();
    LiveRecordingBanner *banner = detail->recordingBanner();
    // At the minimum window size the memo field keeps its placeholder whole.
    resizeContent(w, QSize(960, 640));
    QTest::qWait(3000);
    bool ok = shoot(w, out, QStringLiteral("meetings-recording-min"));
    resizeContent(w, QSize(1200, 780));
    typeText(banner->memoField(), QStringLiteral("배포 일정 확정"));
    QTest::keyClick(banner->memoField(), Qt::Key_Return);
    typeText(banner->memoField(), QStringLiteral("릴리스 노트 담당"));
    (void)QTest::qWaitFor([&] { return state.recorder()->elapsed() > 6.0 && state.recorder()->micLevel() > 0.05f; },
                          20000);
    ok &= shoot(w, out, QStringLiteral("meetings-recording"));

    // Tab from the memo field to the pause button; Space pauses.
    banner->memoField()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(banner->memoField(), Qt::Key_Tab);
    auto *pause = banner->findChild<QAbstractButton *>(QStringLiteral("pauseButton"));
    QTest::keyClick(pause, Qt::Key_Space);
    (void)QTest::qWaitFor([&] { return state.recorder()->isPaused(); }, 5000);
    ok &= shoot(w, out, QStringLiteral("meetings-recording-paused"));
    ok &= shoot(banner, out, QStringLiteral("meetings-focus-ring"));
    QTest::keyClick(pause, Qt::Key_Space);
    feed.waitForFinished(kLoadedWaitMs);
    QTest::qWait(1000);

    QTest::keyClick(w, Qt::Key_R, Qt::ControlModifier); // stop and transcribe
    const QString id = state.meetings().value(0).id;
    if (!QTest::qWaitFor(
            [&] {
                const MeetingRecord *m = state.meeting(id);
                return m && m->status == MeetingStatus::transcribing && m->progress > 0.05;
            },
            120000))
        return fail("no transcription in progress was seen");
    ok &= shoot(w, out, QStringLiteral("meetings-transcribing"));
    (void)QTest::qWaitFor([&] { return state.meeting(id)->status != MeetingStatus::transcribing; }, 300000);
    w->close();
    return ok;
}

bool inspectorSizes(const QString &out)
{
    TempHome home;
    MeetingsFixtures::writeStore(home.appSupportDir(), {longTextMeeting()});
    AppState state;
    TalvikMacApp app(&state, TalvikMacApp::Options{false, false});
    MainWindow *w = app.openMainWindow();
    (void)QTest::qWaitForWindowExposed(w);
    bool ok = true;
    resizeContent(w, QSize(960, 640));
    ok &= shoot(w, out, QStringLiteral("meetings-inspector-min"));
    resizeContent(w, QSize(1440, 860));
    ok &= shoot(w, out, QStringLiteral("meetings-inspector-wide"));
    w->close();
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    return ScreenshotTool::run(argc, argv, "meetings_live_screenshots", [](const QString &out) {
        bool ok = inspectorSizes(out);
        ok &= recordAndTranscribe(out);
        return ok;
    });
}
