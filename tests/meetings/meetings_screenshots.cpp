// Renders the meetings workspace in the states that a stored file gives,
// and the keyboard focus ring on its buttons, into PNG files:
// meetings_screenshots <output folder>. The recording and
// transcribing states come from a real run (meetings_live_screenshots).
// Used by scripts/screenshots-meetings.sh; not a test.

#include "MeetingsFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "ui/Screenshot.h"
#include "ui/TalvikTheme.h"
#include "ui/FlatButton.h"
#include "ui/meetings/MeetingsDetailArea.h"
#include "ui/meetings/MeetingsInspector.h"
#include "ui/meetings/MeetingsSidebarPanel.h"
#include "ui/meetings/TranscriptPane.h"
#include "ui/player/SimpleAudioPlayer.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QTest>
#include <cstdio>

using namespace MeetingsFixtures;

namespace {

// Shows the meetings workspace in an offscreen window and saves it as PNG files. A Scene writes
// the given meetings into a temporary home, opens an AppState on them and puts the sidebar panel,
// on the ground and edge line this widget paints, beside the detail area. main makes one Scene at
// a time, brings it into the wanted state by clicks, events or calls on the AppState, and saves.
// Shots from one Scene build on each other, so their order counts.
class SidebarBackground : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), TalvikTheme::canvasBg);
        p.fillRect(QRect(width() - 1, 0, 1, height()), TalvikTheme::line);
    }
};

struct Scene {
    explicit Scene(const QList<MeetingRecord> &meetings, const QString &selected = {})
    {
        // The store has to be on disk before the AppState is made, since nothing below hands it
        // the meetings.
        writeStore(home.appSupportDir(), meetings);
        app = std::make_unique<AppState>();
        for (const MeetingRecord &m : meetings) {
            // A failed meeting gets no recording; the others get a one-byte file, enough to exist
            // but not to be played.
            if (m.status != MeetingStatus::failed) {
                QFile f(app->audioDir() + QLatin1Char('/') + m.audioFileName);
                if (f.open(QIODevice::WriteOnly))
                    f.write("x");
            }
        }
        if (!selected.isEmpty())
            app->setSelectedMeetingID(selected);
        host.setPalette(TalvikTheme::lightPalette());
        host.setAutoFillBackground(true);
        auto *l = new QHBoxLayout(&host);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        auto *side = new SidebarBackground(&host);
        side->setFixedWidth(248);
        auto *sl = new QHBoxLayout(side);
        // Leaves the last pixel column to the line that SidebarBackground paints: of the 248
        // pixels the panel takes 0 to 246, and the line stands at 247.
        sl->setContentsMargins(0, 0, 1, 0);
        sidebar = new MeetingsSidebarPanel(app.get(), side);
        sl->addWidget(sidebar);
        l->addWidget(side);
        detail = new MeetingsDetailArea(app.get(), &host);
        l->addWidget(detail, 1);
        host.resize(1240, 780);
        host.show();
    }

    bool save(const QString &dir, const QString &name)
    {
        // Layouts and repaints still waiting from the last change are handled first, or the
        // picture could show the state before it.
        QApplication::processEvents();
        const bool ok = Screenshot::save(&host, dir + QLatin1Char('/') + name);
        std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(name));
        return ok;
    }

    // Declared first so that it goes last: the host with its panels is destroyed before the
    // AppState they were given, and that before the home.
    TempHome home;
    std::unique_ptr<AppState> app;
    QWidget host;
    MeetingsSidebarPanel *sidebar = nullptr;
    MeetingsDetailArea *detail = nullptr;
};

QList<MeetingRecord> store()
{
    MeetingRecord failed = meeting(QStringLiteral("M-FAILED"), QStringLiteral("고객 인터뷰 — 결제 흐름"), MeetingStatus::failed);
    failed.errorMessage = QStringLiteral("선택한 모델 파일이 없습니다. Model Hub에서 모델을 내려받은 뒤 다시 받아쓰기를 눌러 주세요.");
    failed.duration = 1860;
    MeetingRecord running = meeting(QStringLiteral("M-RUNNING"), QStringLiteral("디자인 리뷰"), MeetingStatus::transcribing);
    running.progress = 0.429;
    running.engineLabel = QStringLiteral("whisper.cpp · small");
    running.duration = 2410;
    MeetingRecord recording = meeting(QStringLiteral("M-REC"), QStringLiteral("새 회의 12월 16일 10:02"), MeetingStatus::recording);
    recording.duration = 0;
    MeetingRecord weeklyOne = weekly();
    MeetingRecord older = meeting(QStringLiteral("M-OLD"), QStringLiteral("분기 계획 워크숍"), MeetingStatus::done);
    older.createdAt = Date::fromUnixSeconds(1764400000.0);
    older.duration = 5400;
    return {recording, weeklyOne, running, failed, older};
}

} // namespace

int main(int argc, char **argv)
{
    // Qt reads this when the QApplication is made, so it is set before; it replaces a value the
    // caller has set.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    TalvikTheme::applyApplicationLook(qapp);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    // The &= below calls save whatever the flag holds, so a failed picture does not keep later
    // ones from being written, yet the exit code tells of it.
    bool ok = true;
    {
        Scene s({});
        ok &= s.save(dir, QStringLiteral("meetings-welcome.png"));
    }
    {
        Scene s(store(), QStringLiteral("M-WEEKLY"));
        ok &= s.save(dir, QStringLiteral("meetings-transcript-inspector.png"));
        // The rename field open on a speaker.
        if (auto *b = s.detail->inspector()->findChild<FlatButton *>(QStringLiteral("speakerNameButton")))
            b->click();
        ok &= s.save(dir, QStringLiteral("meetings-rename-speaker.png"));
        // A drag of files hovering over the main area.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.mp3"))});
        // Sent straight to the widget, with the point in its own coordinates. No leave or drop
        // follows, so the drag still hovers when the picture is taken.
        QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(s.detail, &enter);
        QDragEnterEvent enterSide(QPoint(100, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(s.sidebar, &enterSide);
        ok &= s.save(dir, QStringLiteral("meetings-drop.png"));
    }
    {
        // The keyboard focus ring on "새 회의 녹음", on the play button (both
        // brand-filled: a white ring inside the brand ring) and on "내보내기".
        Scene s(store(), QStringLiteral("M-WEEKLY"));
        QApplication::setActiveWindow(&s.host);
        // Qt passes this on to styles as State_KeyboardFocusChange, which tells focus moved by
        // keyboard from focus given by a click.
        s.host.setAttribute(Qt::WA_KeyboardFocusChange);
        const struct {
            const char *button;
            const char *area;
            QString file;
        } shots[] = {{"recordButton", nullptr, QStringLiteral("meetings-focus-ring-record.png")},
                     {"playButton", "playerBar", QStringLiteral("meetings-focus-ring-play.png")},
                     {"exportButton", nullptr, QStringLiteral("meetings-focus-ring-export.png")}};
        for (const auto &shot : shots) {
            auto *button = s.host.findChild<QWidget *>(QString::fromLatin1(shot.button));
            // With no area named, the button's parent is pictured; a missing button leaves this
            // null and is reported below.
            QWidget *area = shot.area ? s.host.findChild<QWidget *>(QString::fromLatin1(shot.area))
                                      : (button ? button->parentWidget() : nullptr);
            if (!button || !area) {
                std::printf("FAILED %s: no %s\n", qPrintable(shot.file), shot.button);
                ok = false;
                continue;
            }
            button->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            // Without the focus there would be no ring to show, so such a shot counts as failed
            // and no file is written.
            const bool saved = button->hasFocus() && Screenshot::save(area, dir + QLatin1Char('/') + shot.file);
            std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(shot.file));
            ok &= saved;
        }
    }
    {
        Scene s(store(), QStringLiteral("M-FAILED"));
        ok &= s.save(dir, QStringLiteral("meetings-failed.png"));
    }
    {
        Scene s(store(), QStringLiteral("M-WEEKLY"));
        s.app->setSearchQuery(QStringLiteral("없는 단어"));
        // What the search found shows once typing rests.
        ok &= QTest::qWaitFor([&] { return !s.sidebar->searchStatusWaits(); }, 30000);
        // If the wait above ran out after 30 seconds the picture is still written, but the run
        // ends with 1.
        ok &= s.save(dir, QStringLiteral("meetings-search-empty.png"));
    }
    return ok ? 0 : 1;
}
