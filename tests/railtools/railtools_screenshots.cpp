// Renders the rail's notes, voice, clipboard and tray popovers in their frame, each
// state reached the way a user reaches it, into PNG files:
//   railtools_screenshots <output folder>
// Needs an X server (the clipboard is the real one).

#include "rail/RailFixtures.h"
#include "support/RecordFixtures.h"
#include "support/ScreenshotTool.h"
#include "support/ScriptedPeer.h"

#include "app/AppState.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/FlatButton.h"
#include "ui/rail/NotesPopoverContent.h"
#include "ui/rail/RailContentParts.h"
#include "ui/rail/TrayPopoverContent.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

using namespace RailFixtures;

namespace {

// Drives one rail through the notes, voice, clipboard and tray tools and photographs the popover
// after each step. render() keeps the output folder in g_out, starts a loopback peer with scripted
// replies, builds an app around one prepared meeting and works through the tools with open(), real
// clicks and key presses. shoot() folds each result into g_ok, which render() returns to the
// tool's runner. The steps depend on their order: an answer, a subtitle or a clipboard entry is in
// a shot because the lines before it produced it and waited for it.
QString g_out;
bool g_ok = true;

void shoot(const QString &name)
{
    // The compound assignment has no short circuit, so a failed shot turns the result false for
    // good while the later shots are still taken.
    g_ok &= ScreenshotTool::shoot(rail().popoverWindow(), g_out, name, 250);
}

void open(EdgeBarTool tool)
{
    // Ends the program at once, because the callers go on to dereference widgets they look up in
    // the popover this click should have opened.
    if (!clickTool(tool))
        qFatal("no rail button for %s", qPrintable(rawValue(tool)));
    // Runs the event loop for a moment, so that what the click queued can finish before the caller
    // searches the popover.
    QTest::qWait(150);
}

template <typename T> T *content()
{
    // Gives null when the popover holds another kind of content. T therefore has to match the tool
    // opened last, as the callers use the result unchecked.
    return qobject_cast<T *>(rail().popoverView()->content());
}

MeetingRecord meeting()
{
    MeetingRecord m;
    m.id = QStringLiteral("shot-1");
    m.title = QStringLiteral("3분기 제품 로드맵 검토 회의");
    // A fixed moment instead of the current time, so the record is the same in each run.
    m.createdAt = Date::fromUnixSeconds(1765000000.0);
    m.status = MeetingStatus::done;
    m.duration = 3900;
    m.summary = QStringLiteral("3분기 출시 범위를 확정하고, 결제 개편은 4분기로 미루기로 했습니다. 베타 피드백은 다음 주 "
                               "화요일까지 정리합니다.");
    m.decisions = {QStringLiteral("결제 개편은 4분기로 연기한다"), QStringLiteral("베타는 9월 첫 주에 연다")};
    m.actionItems = {QStringLiteral("베타 피드백 정리 (박서준)"), QStringLiteral("출시 일정 공지 초안 작성 (김민지)")};
    const QStringList speakers = {QStringLiteral("김민지"), QStringLiteral("박서준"), QStringLiteral("이도윤")};
    const QStringList lines = {
        QStringLiteral("오늘은 3분기 로드맵을 확정하는 것이 목표입니다."),
        QStringLiteral("결제 개편은 범위가 커서 3분기 안에 끝내기 어렵습니다."),
        QStringLiteral("그럼 결제 개편은 4분기로 미루고 베타 일정부터 정하죠."),
        QStringLiteral("베타는 9월 첫 주에 여는 것으로 하겠습니다."),
        QStringLiteral("피드백은 다음 주 화요일까지 제가 정리하겠습니다."),
    };
    for (int i = 0; i < 12; ++i)
        m.segments.edit() << RecordFixtures::segment(i * 41.0, i * 41.0 + 35, speakers.at(i % 3), lines.at(i % lines.size()));
    m.speakers = speakers;
    return m;
}

QString makeFile(const QString &dir, const QString &name, qint64 size)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // Sets the length without writing any content, which keeps even the 1.5 GB example quick to
    // make. The file is closed when f goes out of scope, before the caller uses the path.
    f.resize(size);
    return path;
}

bool render(const QString &out)
{
    g_out = out;

    // Declared outside the block below, so the peer is still there while the app and its engine
    // are being destroyed.
    ScriptedPeer peer;
    peer.route("POST", "/v1/chat/completions");
    // The speech server answers with no audio: the engine falls back to the system voice.
    peer.route("POST", "/v1/audio/speech");
    peer.setReply("/v1/audio/speech", ScriptedPeer::Reply(503, "{}"));
    peer.setReply("/v1/chat/completions",
                  ScriptedPeer::Reply(200, QStringLiteral("{\"choices\":[{\"message\":{\"content\":\"베타는 9월 첫 주에 "
                                                          "열기로 했습니다 [02:44]. 결제 개편은 4분기로 연기되었습니다 "
                                                          "[01:22].\"}}]}")
                                               .toUtf8()));
    // Listening before the app is pointed at it, so the first request already finds a server.
    peer.start();

    {
        ShellFixtures::AppWindowOptions options;
        options.meetings = QList<MeetingRecord>{meeting()};
        RailApp app(options);
        app.state->setSelectedMeetingID(QStringLiteral("shot-1"));
        app.state->translator()->setLlmEndpoint(peer.baseUrl() + QStringLiteral("/v1/chat/completions"));
        app.state->translator()->setQwenTTSEndpoint(peer.baseUrl() + QStringLiteral("/v1/audio/speech"));
        rail().apply(EdgeRailPosition::right, app.state.get());

        // --- notes: each tab, then an answer ---
        open(EdgeBarTool::notes);
        auto *tabs = rail().popoverView()->findChild<SegmentedControl *>();
        shoot(QStringLiteral("rail-notes-memo"));
        QTest::mouseClick(tabs->segment(1), Qt::LeftButton);
        shoot(QStringLiteral("rail-notes-transcript"));
        QTest::mouseClick(tabs->segment(2), Qt::LeftButton);
        shoot(QStringLiteral("rail-notes-questions"));
        auto *field = rail().popoverView()->findChild<QLineEdit *>();
        field->setFocus();
        field->insert(QStringLiteral("베타는 언제 열어요?"));
        QTest::keyClick(field, Qt::Key_Return);
        // asking() turns false once the reply has been handled, so the shot shows the answer and
        // not the waiting button.
        QTest::qWaitFor([] { return !content<NotesPopoverContent>()->asking(); }, 5000);
        shoot(QStringLiteral("rail-notes-answer"));

        // --- voice: each tab; the subtitles after two sentences were sent ---
        open(EdgeBarTool::voice);
        // Looked up again: the popover now holds the voice content, and the control found for the
        // notes belongs to the earlier one.
        auto *voiceTabs = rail().popoverView()->findChild<SegmentedControl *>();
        shoot(QStringLiteral("rail-voice-type"));
        QTest::mouseClick(voiceTabs->segment(1), Qt::LeftButton);
        shoot(QStringLiteral("rail-voice-sample"));
        // Back to the typing tab, whose input field the next line looks up.
        QTest::mouseClick(voiceTabs->segment(0), Qt::LeftButton);
        auto *draft = rail().popoverView()->findChild<QLineEdit *>();
        const QList<QPair<QString, QString>> sentences = {
            {QStringLiteral("잠시 후에 다시 연결하겠습니다"), QStringLiteral("I will reconnect in a moment.")},
            {QStringLiteral("자료는 회의 끝나고 메일로 보내 드릴게요"),
             QStringLiteral("I will email the materials after the meeting.")}};
        for (const auto &[sentence, translation] : sentences) {
            // Replaced before each sentence is sent, so that each one gets its own translation.
            peer.setReply("/v1/chat/completions",
                          ScriptedPeer::Reply(200, "{\"choices\":[{\"message\":{\"content\":\"" + translation.toUtf8()
                                                       + "\"}}]}"));
            // Taken before sending, so the wait below ends when this sentence has been added, not
            // because an earlier one is already there. It also keeps the next setReply() from
            // changing the answer to a sentence still under way.
            const qsizetype before = app.state->translator()->history().size();
            draft->setFocus();
            draft->insert(sentence);
            QTest::keyClick(draft, Qt::Key_Return);
            QTest::qWaitFor([&] { return app.state->translator()->history().size() > before; }, 20000);
        }
        QTest::mouseClick(voiceTabs->segment(2), Qt::LeftButton);
        shoot(QStringLiteral("rail-voice-subtitles"));

        // --- clipboard: off, then on with copies and a favourite ---
        open(EdgeBarTool::clipboard);
        shoot(QStringLiteral("rail-clipboard-off"));
        control<QAbstractButton>(QStringLiteral("클립보드 기록 켜기 (메모리 전용 · 디스크 미저장)"))->click();
        QString log;
        for (int i = 0; log.size() < 200 * 1024; ++i)
            log += QStringLiteral("2026-12-16 15:%1 INFO worker request %2 served in 12 ms\n").arg(i % 60).arg(i);
        for (const QString &text : {QStringLiteral("https://meet.example.com/abc-defg-hij"), log,
                                    QStringLiteral("회의실 예약은 3층 대회의실, 오후 2시부터 4시까지입니다."),
                                    QStringLiteral("  다음 주 화요일까지 베타 피드백 정리\n")}) {
            QGuiApplication::clipboard()->setText(text);
            // The store polls the clipboard. Waiting a full interval and a margin lets it read
            // each text before the next copy replaces it.
            QTest::qWait(BarToolsStore::kClipboardPollMs + 200);
        }
        QList<FlatButton *> stars;
        for (FlatButton *b : rail().popoverView()->findChildren<FlatButton *>())
            if (b->accessibleName() == QStringLiteral("즐겨찾기") && b->isVisible())
                stars << b;
        if (stars.size() >= 2)
            stars.at(1)->click();
        shoot(QStringLiteral("rail-clipboard-on"));

        // --- tray: empty, a file drag hovering, files dropped ---
        open(EdgeBarTool::tray);
        shoot(QStringLiteral("rail-tray-empty"));
        QTemporaryDir dir;
        // The drag and drop events only point to this object, so it has to outlive both of them.
        QMimeData files;
        // The sizes are 1,638,400, 307,200 and 1,610,612,736 bytes, so the cards show small and
        // very large files, and one name is long enough to crowd its row.
        files.setUrls({QUrl::fromLocalFile(makeFile(dir.path(), QStringLiteral("분기 보고서 최종본.pdf"), 1600 * 1024)),
                       QUrl::fromLocalFile(makeFile(dir.path(), QStringLiteral("notes.txt"), 300 * 1024)),
                       QUrl::fromLocalFile(makeFile(dir.path(), QStringLiteral("회의 녹음 2026-12-16 아주 긴 파일 이름의 예시입니다.m4a"),
                                                    1536LL * 1024 * 1024))});
        TrayDropZone *zone = content<TrayPopoverContent>()->dropZone();
        const QPoint at = zone->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
        // sendEvent() returns after the zone has handled the event, so the hover state is in place
        // for the shot. No leave event follows; the drop below continues the same drag at the same
        // point.
        QApplication::sendEvent(zone, &enter);
        shoot(QStringLiteral("rail-tray-hovered"));
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &drop);
        shoot(QStringLiteral("rail-tray-files"));
    }
    return g_ok;
}

} // namespace

int main(int argc, char **argv)
{
    return ScreenshotTool::run(argc, argv, "railtools_screenshots", render);
}
