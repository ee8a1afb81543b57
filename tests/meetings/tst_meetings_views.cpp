/*
 * Drives the meetings widgets with simulated clicks, key presses and drops, and compares what they
 * show with the application state and with the files on disk. Tests of the whole screen build a
 * Workspace, which writes a store into a temporary home, loads it through AppState and shows the
 * side panel beside the main area. An action then runs from a widget into the state and back into
 * the widgets, while playback ends in FakePlayer, whose calls land in a FakeWorld the test can
 * read. Smaller widgets and static helpers are tested alone, often from a table of rows.
 * Operations that a build may lack are probed first, and the test is skipped, or cut short,
 * without them.
 */
#include "MeetingsFixtures.h"
#include "support/FileFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "ui/TalvikTheme.h"
#include "ui/meetings/AudioMeterChip.h"
#include "ui/meetings/FileDropHelper.h"
#include "ui/FlatButton.h"
#include "ui/meetings/LiveRecordingBanner.h"
#include "ui/meetings/MeetingListModel.h"
#include "ui/meetings/MeetingsDetailArea.h"
#include "ui/meetings/MeetingsInspector.h"
#include "ui/meetings/MeetingsSidebarPanel.h"
#include "ui/meetings/TranscriptDelegate.h"
#include "ui/meetings/TranscriptModel.h"
#include "ui/meetings/TranscriptPane.h"
#include "ui/player/SimpleAudioPlayer.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QSlider>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

using namespace MeetingsFixtures;

namespace {

// What the fake players were told, kept outside them because SimpleAudioPlayer makes and owns the
// players and the test never holds one. The position moves only when it is set, so a test can
// compare it exactly after a seek.
struct FakeWorld {
    QStringList opened;
    double position = 0;
    bool playing = false;
};

// An audio back end without sound: calls are written to the shared FakeWorld and read back from
// it. Two players made by the same factory would therefore share one position and one playing
// flag.
class FakePlayer : public PlatformAudioPlayer {
public:
    explicit FakePlayer(FakeWorld *w) : m_w(w) {}
    bool open(const QString &path) override
    {
        // Noted before the file is looked at, so a failed open leaves its path here too.
        // timestampSeeksPlayer relies on this: an unchanged count means that no further open was
        // even tried.
        m_w->opened.append(path);
        // Only the existence of a regular file counts, its content is not read. A file holding the
        // word "audio" is enough to play.
        return QFileInfo(path).isFile();
    }
    void setRate(float) override {}
    void play() override { m_w->playing = true; }
    void pause() override { m_w->playing = false; }
    bool isPlaying() const override { return m_w->playing; }
    double position() const override { return m_w->position; }
    void setPosition(double s) override { m_w->position = s; }

private:
    FakeWorld *m_w;
};

// The meetings workspace as the shell shows it: side panel and main area on
// an application state whose store was written first.
struct Workspace {
    // The store must be on disk before AppState is constructed, and the state must exist before
    // the panels that take its pointer. The QVERIFY at the end returns from this constructor only:
    // the test is marked as failed, but its body still runs on.
    explicit Workspace(const QList<MeetingRecord> &meetings)
    {
        writeStore(home.appSupportDir(), meetings);
        app = std::make_unique<AppState>();
        // The factory captures this workspace and hands out the address of its world, so each
        // player it makes reports to the same place. The player belongs to the host widget and is
        // passed to the detail area below.
        player = new SimpleAudioPlayer(&host, [this] { return std::make_unique<FakePlayer>(&world); });
        auto *l = new QHBoxLayout(&host);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        sidebar = new MeetingsSidebarPanel(app.get(), &host);
        // A fixed side panel leaves the main area 1200 - 248 = 952 pixels of the host's width. The
        // drop tests use the point (100, 200), which lies inside either one in its own
        // coordinates.
        sidebar->setFixedWidth(248);
        l->addWidget(sidebar);
        detail = new MeetingsDetailArea(app.get(), &host, player);
        l->addWidget(detail, 1);
        host.resize(1200, 760);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
    }
    ~Workspace()
    {
        // Written out here while the temporary home still exists. The members are destroyed only
        // after this body has run.
        if (app)
            app->flushStore();
    }

    // Looks through the whole tree under the host by object name and type, hidden widgets
    // included, and gives null when nothing fits. The object names set in the panels are thus part
    // of what these tests depend on: renaming one there means renaming it here.
    template <typename T> T *find(const QString &name) const { return host.findChild<T *>(name); }
    QString audioPath(const QString &file) const { return app->audioDir() + QLatin1Char('/') + file; }
    // Clicks the middle of a row as the view has laid it out, so the row number counts the list as
    // it is filtered at that moment. Without a valid rectangle the check returns before any click
    // is sent, and the caller goes on with the old selection.
    void clickRow(int row)
    {
        QListView *list = sidebar->listView();
        const QRect r = list->visualRect(sidebar->listModel()->index(row));
        QVERIFY(r.isValid());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }

    // The order of these members matters, since they are destroyed from the last to the first. The
    // home is declared first and so outlives everything that reads or writes files in it, and the
    // host comes after the application state, so the widgets are gone before the state they point
    // to.
    TempHome home;
    std::unique_ptr<AppState> app;
    QWidget host;
    FakeWorld world;
    SimpleAudioPlayer *player = nullptr;
    MeetingsSidebarPanel *sidebar = nullptr;
    MeetingsDetailArea *detail = nullptr;
};

// Three meetings whose order the tests count on: row 0 is the finished weekly meeting, row 1 the
// failed one, row 2 the one being transcribed. Tests that click by number or expect a count of 3
// change with this list.
QList<MeetingRecord> mixedStore()
{
    MeetingRecord failed = meeting(QStringLiteral("M-FAILED"), QStringLiteral("고객 인터뷰"), MeetingStatus::failed);
    MeetingRecord transcribing =
        meeting(QStringLiteral("M-RUNNING"), QStringLiteral("디자인 리뷰"), MeetingStatus::transcribing);
    transcribing.progress = 0.429;
    transcribing.engineLabel = QStringLiteral("whisper.cpp · small");
    return {weekly(), failed, transcribing};
}

// Whether the build carries the real meeting-editing operations (rename,
// delete, exports); without them only the view's side can be checked.
bool editingBuiltIn()
{
    // A meeting with segments must give subtitles, so an empty export shows that the operation is
    // not built in. One export stands here for the whole group of editing operations.
    MeetingRecord m = weekly();
    return !AppState::exportSRT(m).isEmpty();
}

// Asks the quick summary, not the import itself: a build that gives no summary for a meeting with
// segments is taken to have no file import either.
bool importBuiltIn()
{
    return !AppState::buildQuickSummary(weekly().segments).isEmpty();
}

// Finds the entry by its exact text, among the menu's own actions and not those of submenus. A
// missing entry fails the test, but QFAIL leaves only this helper, so the caller's next checks
// still run and may report more failures.
void triggerAction(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions()) {
        if (a->text() == text) {
            a->trigger();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no menu item ") + text));
}

// Types text as key presses, one character at a time (Hangul included).
void typeText(QWidget *widget, const QString &text)
{
    // A Hangul syllable has no key code of its own, so the character travels as the text of the
    // key event, and a line edit inserts that text. Each character is a separate edit, which makes
    // the search filter after each one.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Lets ffmpeg make one second of a 300 Hz tone, in the format that the path's suffix names. The
// call blocks until ffmpeg ends, and gives false when the program is not installed, because
// execute() then returns a negative number and not 0.
bool makeAudio(const QString &path)
{
    return QProcess::execute(QStringLiteral("ffmpeg"),
                             {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                              QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("sine=frequency=300:duration=1"), path}) == 0;
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// row with fresh objects. The values of a row must follow the order and the exact types of the
// addColumn calls, and QFETCH must name the same type again.
class TestMeetingsViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { TalvikTheme::applyApplicationLook(*qApp); }

    // A click on a row selects the meeting; the main area follows.
    void clickSelectsMeeting()
    {
        Workspace w(mixedStore());
        QCOMPARE(w.sidebar->listModel()->rowCount(), 3);
        // Nothing has been clicked yet: the first meeting of the list is already selected when the
        // state has loaded.
        QCOMPARE(w.find<QLabel>(QStringLiteral("meetingTitle"))->text(), QStringLiteral("주간 제품 회의"));
        QVERIFY(w.sidebar->listModel()->index(0).data(MeetingListModel::SelectedRole).toBool());

        w.clickRow(1);
        QCOMPARE(w.app->selectedMeetingID(), std::optional<QString>(QStringLiteral("M-FAILED")));
        QVERIFY(w.sidebar->listModel()->index(1).data(MeetingListModel::SelectedRole).toBool());
        QVERIFY(!w.sidebar->listModel()->index(0).data(MeetingListModel::SelectedRole).toBool());
        QCOMPARE(w.find<QLabel>(QStringLiteral("meetingTitle"))->text(), QStringLiteral("고객 인터뷰"));
        QCOMPARE(w.detail->transcriptPane()->content(), TranscriptPane::Content::failed);
        // The same words that the transcriptStates table expects for a failed meeting without an
        // error message.
        QCOMPARE(w.find<QLabel>(QStringLiteral("failedText"))->text(), QStringLiteral("받아쓰지 못했습니다."));

        // "Model Hub 열기" switches the workspace.
        QTest::mouseClick(w.find<FlatButton>(QStringLiteral("openModelHubButton")), Qt::LeftButton);
        QCOMPARE(w.app->activeSpace(), WorkspaceSpace::models);
    }

    // Every keystroke in the search field filters the list through the
    // application state; a search that matches nothing shows the empty state
    // but never the welcome view.
    void searchFollowsTyping()
    {
        Workspace w(mixedStore());
        QLineEdit *search = w.find<QLineEdit>(QStringLiteral("meetingSearch"));
        search->setFocus();
        typeText(search, QStringLiteral("인터뷰"));
        QCOMPARE(w.app->searchQuery(), QStringLiteral("인터뷰"));
        QCOMPARE(w.sidebar->listModel()->rowCount(), 1);
        QCOMPARE(w.sidebar->listModel()->meetingAt(0).id, QStringLiteral("M-FAILED"));
        // The selected meeting is filtered out: no row looks selected.
        QVERIFY(!w.sidebar->listModel()->index(0).data(MeetingListModel::SelectedRole).toBool());

        search->clear();
        // The blanks around the word must not count, while the field and the state keep the query
        // as it was typed.
        typeText(search, QStringLiteral("  목요일 "));
        QCOMPARE(w.sidebar->listModel()->rowCount(), 1); // found in a segment's text
        QCOMPARE(w.sidebar->listModel()->meetingAt(0).id, QStringLiteral("M-WEEKLY"));

        // With everything selected the first key replaces the old text. The list then goes
        // straight from one query to an unrelated one, without an empty query in between, so the
        // earlier result cannot simply be narrowed.
        search->selectAll();
        typeText(search, QStringLiteral("없는 단어"));
        QCOMPARE(w.sidebar->listModel()->rowCount(), 0);
        QVERIFY(w.find<QWidget>(QStringLiteral("meetingListEmpty"))->isVisible());
        QVERIFY(!w.detail->showsWelcome());
        // The search hides rows but leaves the selection alone, so the main area still shows the
        // meeting that was open before.
        QCOMPARE(w.find<QLabel>(QStringLiteral("meetingTitle"))->text(), QStringLiteral("주간 제품 회의"));

        // The query lives in the state: a new panel shows it again.
        MeetingsSidebarPanel again(w.app.get());
        QCOMPARE(again.findChild<QLineEdit *>(QStringLiteral("meetingSearch"))->text(), QStringLiteral("없는 단어"));
        QCOMPARE(again.listModel()->rowCount(), 0);
    }

    // The list's own search text gives what the application state's rule
    // gives, keystroke by keystroke, also when a query narrows or widens.
    void searchMatchesStateRule()
    {
        QList<MeetingRecord> store = mixedStore();
        MeetingRecord upper = meeting(QStringLiteral("M-UPPER"), QStringLiteral("Release Review"), MeetingStatus::done);
        // Capitals in both the title and the segment, while the typed query mixes small and
        // capital letters. Only a comparison that ignores case finds this meeting.
        upper.segments = {segment(0, 1, QStringLiteral("Dana"), QStringLiteral("RELEASE notes by Friday"))};
        store.append(upper);
        Workspace w(store);
        QLineEdit *search = w.find<QLineEdit>(QStringLiteral("meetingSearch"));
        auto ids = [](const QList<MeetingRecord> &list) {
            QStringList out;
            for (const MeetingRecord &m : list)
                out << m.id;
            return out;
        };
        // The ids in the order of the rows. Comparing them with the state's list checks the order
        // as well as the set of matches.
        auto rows = [&] {
            QStringList out;
            for (int i = 0; i < w.sidebar->listModel()->rowCount(); ++i)
                out << w.sidebar->listModel()->meetingAt(i).id;
            return out;
        };
        // The pieces add up to one growing query: "re", "release", "release NOTES", "release
        // NOTESx". The last letter makes it match nothing, so the steps below start from an empty
        // result.
        for (const QString &typed : {QStringLiteral("re"), QStringLiteral("lease"), QStringLiteral(" NOTES"),
                                     QStringLiteral("x")}) {
            typeText(search, typed);
            QCOMPARE(rows(), ids(w.app->filteredMeetings()));
        }
        QVERIFY(rows().isEmpty());
        // Eight of the 14 characters are taken back, from "release NOTESx" down to "releas". Each
        // step widens the query, so rows must come back that the previous result did not hold, the
        // first time out of an empty list.
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(search, Qt::Key_Backspace);
            QCOMPARE(rows(), ids(w.app->filteredMeetings()));
        }
        QCOMPARE(rows(), (QStringList{"M-UPPER"}));
        search->clear();
        typeText(search, QStringLiteral("김민지"));
        QCOMPARE(rows(), (QStringList{"M-WEEKLY"})); // a speaker's name
    }

    // The list's kept search text, prepared while idle or on the spot by the
    // search itself, gives what the state's rule gives: case folded in texts
    // with capitals among caseless ones, speakers, and never a match that
    // spans two texts.
    void searchTextPreparedOrNot_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("capitals in one segment") << QStringLiteral("api 문서") << QStringList{"M-MIXED"};
        QTest::newRow("capital query") << QStringLiteral("Friday") << QStringList{"M-MIXED"};
        // The matching segment of M-MIXED has no capitals itself but follows one that has. Folding
        // the case of one segment must not disturb the text of the next.
        QTest::newRow("caseless segment after a copied one")
            << QStringLiteral("목요일까지") << QStringList{"M-WEEKLY", "M-MIXED"};
        QTest::newRow("speaker with capitals") << QStringLiteral("dana") << QStringList{"M-MIXED"};
        QTest::newRow("title") << QStringLiteral("launch") << QStringList{"M-MIXED"};
        QTest::newRow("summary") << QStringLiteral("qa는") << QStringList{"M-WEEKLY", "M-MIXED"};
        // One segment ends in "FRIDAY" and the next begins with "목요일". Texts simply joined by a
        // blank would match here, so the expected list is empty.
        QTest::newRow("across two segments") << QStringLiteral("friday 목요일") << QStringList{};
        // No title, summary or segment of these meetings holds this character. A hit could come
        // only from something the search itself had put between the texts.
        QTest::newRow("control character") << QString(QChar(1)) << QStringList{};
    }
    void searchTextPreparedOrNot()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        MeetingRecord mixed = meeting(QStringLiteral("M-MIXED"), QStringLiteral("Launch Review"), MeetingStatus::done);
        mixed.summary = QStringLiteral("QA는 금요일");
        mixed.segments = {segment(0, 4, QStringLiteral("김민지"), QStringLiteral("배포는 금요일입니다")),
                          segment(4, 8, QStringLiteral("Dana"), QStringLiteral("The API 문서 is due FRIDAY")),
                          segment(8, 12, QStringLiteral("김민지"), QStringLiteral("목요일까지 정리합니다"))};
        // Each pass gets its own home, state and model, because text prepared in one pass would
        // otherwise still be there in the other. Both passes must give the same rows.
        for (const bool prepared : {false, true}) {
            TempHome home;
            writeStore(home.appSupportDir(), {weekly(), mixed});
            AppState app;
            MeetingListModel model(&app);
            if (prepared) {
                model.prepareSearchTextWhenIdle();
                QTRY_VERIFY_WITH_TIMEOUT(model.searchIndexReady(), kLoadedWaitMs);
            } else {
                // Makes sure that this pass really searches without prepared text. If the model
                // prepared it by itself, both passes would test the same path.
                QVERIFY(!model.searchIndexReady());
            }
            app.setSearchQuery(query);
            QStringList rows, rule;
            for (int i = 0; i < model.rowCount(); ++i)
                rows << model.meetingAt(i).id;
            for (const MeetingRecord &m : app.filteredMeetings())
                rule << m.id;
            // Rows and rule are each held against the expected ids and not only against each
            // other, so a mistake that both share is found too.
            QCOMPARE(rows, expected);
            QCOMPARE(rule, expected);
        }
    }

    void toolbarByStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("exports");
        QTest::newRow("done") << int(MeetingStatus::done) << "whisper.cpp · small" << true;
        QTest::newRow("failed") << int(MeetingStatus::failed) << "whisper.cpp · small" << false;
        QTest::newRow("transcribing") << int(MeetingStatus::transcribing) << "" << false;
        QTest::newRow("recording") << int(MeetingStatus::recording) << "" << false;
    }
    void toolbarByStatus()
    {
        QFETCH(int, status);
        QFETCH(QString, engine);
        QFETCH(bool, exports);
        MeetingRecord m = weekly();
        m.status = MeetingStatus(status);
        m.engineLabel = engine;
        // Asked of the record as written in the table, before loading can change its status. This
        // is where the recording and transcribing rows are tested as such.
        QCOMPARE(MeetingsDetailArea::offersExports(m), exports);
        Workspace w({m});
        // A meeting still recording or transcribing at start is stored as
        // failed; the toolbar follows the stored status.
        const bool shown = w.app->selectedMeeting()->status == MeetingStatus::done;
        QCOMPARE(shown, exports);
        QCOMPARE(w.find<QToolButton>(QStringLiteral("exportButton"))->isVisible(), shown);
        QCOMPARE(w.find<FlatButton>(QStringLiteral("retranscribeButton"))->isVisible(), shown);
        // The badge depends on the engine's name and not on the status: the failed row shows it
        // although its export button is hidden.
        QCOMPARE(w.find<QLabel>(QStringLiteral("engineBadge"))->isVisible(), !engine.isEmpty());
        QVERIFY(w.find<FlatButton>(QStringLiteral("inspectorToggle"))->isVisible());

        // The inspector toggle flips the state and the column.
        QTest::mouseClick(w.find<FlatButton>(QStringLiteral("inspectorToggle")), Qt::LeftButton);
        QVERIFY(!w.app->inspectorVisible());
        QVERIFY(!w.find<QWidget>(QStringLiteral("inspectorScroll"))->isVisible());
        // The sidebar button shows only while the side panel is collapsed.
        QVERIFY(!w.find<FlatButton>(QStringLiteral("reopenSidebarButton"))->isVisible());
        // The panel is collapsed through the state and opened again through the button, so both
        // directions between state and widget are used.
        w.app->setSidebarCollapsed(true);
        QTest::mouseClick(w.find<FlatButton>(QStringLiteral("reopenSidebarButton")), Qt::LeftButton);
        QVERIFY(!w.app->sidebarCollapsed());
    }

    void transcriptStates_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("withSegments");
        QTest::addColumn<int>("content");
        QTest::addColumn<QString>("text");
        QTest::newRow("failed, no message")
            << int(MeetingStatus::failed) << 0.0 << "" << false << int(TranscriptPane::Content::failed)
            << "받아쓰지 못했습니다.";
        // The error text holds tags and is expected back with them, letter for letter. A label
        // that guessed the format would show bold text instead.
        QTest::newRow("failed, message") << int(MeetingStatus::failed) << 0.0 << "<b>모델이 없습니다</b>" << false
                                         << int(TranscriptPane::Content::failed) << "<b>모델이 없습니다</b>";
        QTest::newRow("transcribing at 0") << int(MeetingStatus::transcribing) << 0.0 << "" << false
                                           << int(TranscriptPane::Content::transcribing) << "받아쓰는 중 · 0% (E)";
        // 42.9 % is shown as 42 %: the number is cut, not rounded. The row also has segments,
        // which shows that a running transcription takes precedence over the text already there.
        QTest::newRow("transcribing at 0.429") << int(MeetingStatus::transcribing) << 0.429 << "" << true
                                               << int(TranscriptPane::Content::transcribing)
                                               << "받아쓰는 중 · 42% (E)";
        // A progress that is not a number counts as none. It must neither reach the text nor leave
        // the bar without a value.
        QTest::newRow("transcribing, not a number")
            << int(MeetingStatus::transcribing) << std::nan("") << "" << false
            << int(TranscriptPane::Content::transcribing) << "받아쓰는 중 · 0% (E)";
        QTest::newRow("recording, nothing yet") << int(MeetingStatus::recording) << 0.0 << "" << false
                                                << int(TranscriptPane::Content::noSegments)
                                                << "녹음이 끝나면 자동으로 받아쓰기가 시작됩니다.";
        QTest::newRow("done, empty") << int(MeetingStatus::done) << 0.0 << "" << false
                                     << int(TranscriptPane::Content::noSegments) << "받아쓴 내용이 없습니다.";
        // The empty text means that none of the three message labels is shown, only the segments.
        QTest::newRow("done") << int(MeetingStatus::done) << 0.0 << "" << true
                              << int(TranscriptPane::Content::segments) << "";
    }
    void transcriptStates()
    {
        QFETCH(int, status);
        QFETCH(double, progress);
        QFETCH(QString, error);
        QFETCH(bool, withSegments);
        QFETCH(int, content);
        QFETCH(QString, text);
        MeetingRecord m = weekly();
        m.status = MeetingStatus(status);
        m.progress = progress;
        m.errorMessage = error;
        m.engineLabel = QStringLiteral("E");
        if (!withSegments)
            m.segments.edit().clear();
        // Stored outside the JSON file: a non-finite progress cannot be written.
        TempHome home;
        AppState app;
        SimpleAudioPlayer player;
        TranscriptPane pane(&app, &player);
        pane.setMeeting(m);
        QCOMPARE(int(pane.content()), content);
        QString shown;
        // The pane itself is never shown, so isVisible() would be false for each label.
        // isVisibleTo() asks whether the label would show if the pane did. The labels exclude one
        // another, and with none of them visible the string stays empty.
        for (const char *name : {"failedText", "progressText", "noSegmentsText"}) {
            auto *l = pane.findChild<QLabel *>(QLatin1String(name));
            if (l && l->isVisibleTo(&pane))
                shown = l->text();
        }
        QCOMPARE(shown, text);
        // The bar counts in thousandths and never starts below 5 %: 0.429 gives 429, and 0 gives
        // 50. Not-a-number compares false with 0.05 and so expects 50 as well, while the text
        // beside the bar still says 0 %.
        if (status == int(MeetingStatus::transcribing))
            QCOMPARE(pane.findChild<QProgressBar *>()->value(), progress > 0.05 ? 429 : 50);
        // QLabel guesses the format unless told otherwise and would read tags in names or error
        // messages as markup. Only labels that are empty or hold a picture may keep the default.
        for (auto *l : pane.findChildren<QLabel *>())
            QVERIFY(l->textFormat() == Qt::PlainText || l->text().isEmpty() || !l->pixmap().isNull());
    }

    // The player bar shows only with the recording's file; a timestamp seeks
    // the player there, and does nothing once the file is gone.
    void timestampSeeksPlayer()
    {
        MeetingRecord m = weekly();
        MeetingRecord noFile = meeting(QStringLiteral("M-NOFILE"), QStringLiteral("파일 없음"), MeetingStatus::done);
        // Same segments as the first meeting, so the two differ in what matters here: this one has
        // no recording on disk and no duration.
        noFile.segments = m.segments;
        noFile.duration = 0;
        Workspace w({m, noFile});
        QVERIFY(!w.detail->transcriptPane()->hasPlayerBar());
        QFile f(w.audioPath(m.audioFileName));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("audio");
        f.close();
        // The file was written while its meeting was already on screen. Going to the other row and
        // back selects the meeting anew, and only then is the bar expected.
        w.clickRow(1);
        w.clickRow(0);
        TranscriptPane *pane = w.detail->transcriptPane();
        QVERIFY(pane->hasPlayerBar());
        // The slider counts milliseconds: 1,520,000 is 1520 s, which the clock beside it shows as
        // 25:20.
        QCOMPARE(w.find<QSlider>(QStringLiteral("positionSlider"))->maximum(), 1520000);
        QCOMPARE(w.find<QLabel>(QStringLiteral("totalClock"))->text(), QStringLiteral("25:20"));

        QListView *list = pane->segmentList();
        // The stamp is painted by the delegate and is no widget, so the delegate is asked where it
        // lies. The cast is unchecked and relies on the pane having set a TranscriptDelegate.
        auto *delegate = static_cast<TranscriptDelegate *>(list->itemDelegate());
        const QModelIndex row2 = pane->segmentModel()->index(2);
        const QRect stamp = delegate->timestampRect(list->visualRect(row2), row2);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, stamp.center());
        QCOMPARE(w.world.opened, QStringList{w.audioPath(m.audioFileName)});
        // Row 2 starts at 95 s, shown as 01:35. The back end, the player and the clock are each
        // checked, so a seek that stops halfway is noticed. Exact comparison works because the
        // fake's time stands still while it plays.
        QCOMPARE(w.world.position, 95.0);
        QVERIFY(w.player->isPlaying());
        QCOMPARE(w.player->currentTime(), 95.0);
        QCOMPARE(w.find<QLabel>(QStringLiteral("elapsedClock"))->text(), QStringLiteral("01:35"));

        // Rate button cycles the labels.
        FlatButton *rate = w.find<FlatButton>(QStringLiteral("rateButton"));
        QStringList labels;
        // Each label is read before its click, so four rounds collect the four rates, and the
        // fourth click has already led back to the first.
        for (int i = 0; i < 4; ++i) {
            labels << rate->text();
            QTest::mouseClick(rate, Qt::LeftButton);
        }
        QCOMPARE(labels, (QStringList{"1x", "1.25x", "1.5x", "2x"}));
        QCOMPARE(rate->text(), QStringLiteral("1x"));

        // Play/pause pauses the running file.
        QTest::mouseClick(w.find<FlatButton>(QStringLiteral("playButton")), Qt::LeftButton);
        QVERIFY(!w.player->isPlaying());

        // The file goes away: the timestamp does nothing.
        QVERIFY(QFile::remove(w.audioPath(m.audioFileName)));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, stamp.center());
        QCOMPARE(w.world.opened.size(), 1);
        QVERIFY(!w.player->isPlaying());

        // A meeting without its file has no bar; a zero duration spans 1 s.
        w.clickRow(1);
        QVERIFY(!pane->hasPlayerBar());
        // The slider is found although its bar is hidden. One second as the least span keeps its
        // range from being empty.
        QCOMPARE(w.find<QSlider>(QStringLiteral("positionSlider"))->maximum(), 1000);
    }

    // A speaker is renamed in place through the application state: trimmed,
    // in every segment, and saved.
    void renameSpeaker()
    {
        Workspace w({weekly()});
        MeetingsInspector *inspector = w.detail->inspector();
        QList<FlatButton *> names = inspector->findChildren<FlatButton *>(QStringLiteral("speakerNameButton"));
        QCOMPARE(names.size(), 2);
        QTest::mouseClick(names.at(1), Qt::LeftButton);
        QLineEdit *field = inspector->renameField();
        QVERIFY(field);
        QCOMPARE(field->text(), QStringLiteral("박서준"));
        QCOMPARE(w.detail->renameState().renamingSpeaker, std::optional<QString>(QStringLiteral("박서준")));
        field->selectAll();
        typeText(field, QStringLiteral(" 이지은 "));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!w.detail->renameState().renamingSpeaker);
        // The draft keeps the blanks as they were typed. Trimming happens only when the name is
        // applied to the meeting, as the checks of the stored name show.
        QCOMPARE(w.detail->renameState().speakerRenameDraft, QStringLiteral(" 이지은 "));
        // The rename state is cleared at once, but the field itself goes a little later, so it is
        // waited for.
        QTRY_VERIFY_WITH_TIMEOUT(!inspector->renameField(), kLoadedWaitMs);

        if (!editingBuiltIn())
            QSKIP("this build has no meeting-editing operations; the stored result is not checked");
        const MeetingRecord *m = w.app->meeting(QStringLiteral("M-WEEKLY"));
        QCOMPARE(m->speakers, (QStringList{"김민지", "이지은"}));
        QCOMPARE(m->segments.at(1).speaker, QStringLiteral("이지은"));
        // Written out now, so that the file read next holds the new name. The check then covers
        // the saved store and not only the state in memory.
        w.app->flushStore();
        const QList<MeetingRecord> stored = readStore(w.home.appSupportDir());
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().segments.at(1).speaker, QStringLiteral("이지은"));
        // The card shows the new name.
        QTRY_COMPARE_WITH_TIMEOUT(
            inspector->findChildren<FlatButton *>(QStringLiteral("speakerNameButton")).at(1)->text(),
            QStringLiteral("이지은"), kLoadedWaitMs);
    }

    // Copying as Markdown or SRT puts the export on the clipboard and toasts;
    // the two places word their toasts differently.
    void copyExports()
    {
        Workspace w(mixedStore());
        const MeetingRecord m = *w.app->meeting(QStringLiteral("M-WEEKLY"));
        // A known text first, so that a copy which does nothing cannot pass with what an earlier
        // test left on the clipboard.
        QApplication::clipboard()->setText(QStringLiteral("old"));
        // Made without a parent, so the test owns this menu and has to delete it. The export menu
        // below belongs to the detail area and is only borrowed.
        std::unique_ptr<QMenu> menu(w.sidebar->createContextMenu(m.id, nullptr));
        triggerAction(menu.get(), QStringLiteral("마크다운 복사"));
        QCOMPARE(QApplication::clipboard()->text(), AppState::exportMarkdown(m));
        QCOMPARE(w.app->toastMessage(), std::optional<QString>(QStringLiteral("마크다운이 클립보드에 복사되었습니다.")));

        triggerAction(w.detail->exportMenu(), QStringLiteral("자막 복사 (.srt)"));
        QCOMPARE(QApplication::clipboard()->text(), AppState::exportSRT(m));
        QCOMPARE(w.app->toastMessage(), std::optional<QString>(QStringLiteral("SRT 자막이 복사되었습니다.")));
        triggerAction(w.detail->exportMenu(), QStringLiteral("마크다운 복사 (.md)"));
        QCOMPARE(QApplication::clipboard()->text(), AppState::exportMarkdown(m));
        QCOMPARE(w.app->toastMessage(), std::optional<QString>(QStringLiteral("마크다운이 복사되었습니다.")));
    }

    // While a meeting's summary is generated its button shows the progress
    // label and cannot be pressed; another meeting's button still can. The
    // new summary shows without reselecting the meeting.
    void regenerateSummary()
    {
        MeetingRecord other = weekly();
        // A second meeting with the same transcript, so its button can differ from the first one's
        // only because another meeting is being summarized.
        other.id = QStringLiteral("M-OTHER");
        other.title = QStringLiteral("다른 회의");
        MeetingRecord empty = meeting(QStringLiteral("M-EMPTY"), QStringLiteral("빈 회의"), MeetingStatus::done);
        Workspace w({weekly(), other, empty});
        // Without the summary operation built in, asking for an empty meeting's
        // summary says nothing.
        w.app->generateAISummary(QStringLiteral("M-EMPTY"));
        if (w.app->toastMessage() != std::optional<QString>(QStringLiteral("요약할 전사 내용이 없습니다.")))
            QSKIP("this build has no language-model summary");

        // Looked up anew for each check. The inspector replaces its cards when the meeting
        // changes, and a pointer kept from before could then lead to a deleted button.
        auto button = [&] {
            return w.detail->inspector()->findChild<FlatButton *>(QStringLiteral("regenerateSummaryButton"));
        };
        QTest::mouseClick(button(), Qt::LeftButton);
        QCOMPARE(w.app->isSummarizingMeetingID(), std::optional<QString>(QStringLiteral("M-WEEKLY")));
        QCOMPARE(button()->text(), QStringLiteral("요약 생성 중..."));
        QVERIFY(!button()->isEnabled());
        w.clickRow(1);
        QCOMPARE(button()->text(), QStringLiteral("로컬 LLM으로 요약 · 액션 갱신"));
        QVERIFY(button()->isEnabled());
        w.clickRow(0);
        QTRY_VERIFY_WITH_TIMEOUT(!w.app->isSummarizingMeetingID(), 60000);
        QVERIFY(button()->isEnabled());
        QCOMPARE(w.find<QLabel>(QStringLiteral("summaryText"))->text(), w.app->meeting(QStringLiteral("M-WEEKLY"))->summary);
    }

    // "삭제" goes through the application state at once: the record and its
    // recording leave the store.
    void deleteFromContextMenu()
    {
        if (!editingBuiltIn())
            QSKIP("this build has no meeting-editing operations");
        Workspace w(mixedStore());
        std::unique_ptr<QMenu> menu(w.sidebar->createContextMenu(QStringLiteral("M-FAILED"), nullptr));
        triggerAction(menu.get(), QStringLiteral("삭제"));
        QTRY_VERIFY_WITH_TIMEOUT(!w.app->meeting(QStringLiteral("M-FAILED")), kLoadedWaitMs);
        QCOMPARE(w.sidebar->listModel()->rowCount(), 2);
        w.app->flushStore();
        const QList<MeetingRecord> stored = readStore(w.home.appSupportDir());
        QCOMPARE(stored.size(), 2);
        // Read back from the file, so a record that left only the list in memory would be found
        // here.
        QVERIFY(std::none_of(stored.begin(), stored.end(), [](const MeetingRecord &r) { return r.id == "M-FAILED"; }));
    }

    // Only regular files are handed to the import (a link is followed): a
    // folder named like an audio file is refused, so nothing undeletable
    // lands in the audio folder.
    void dropImportsRegularFilesOnly()
    {
        Workspace w({weekly()});
        QTemporaryDir src;
        const QString mp3 = src.filePath(QStringLiteral("통화 녹음.mp3"));
        QVERIFY(makeAudio(mp3));
        const QString folder = src.filePath(QStringLiteral("folder.mp3"));
        QVERIFY(QDir().mkdir(folder));
        // A file inside the folder, so that an import which walked into folders would show up as
        // one meeting too many.
        QVERIFY(QFile::copy(mp3, folder + QStringLiteral("/inner.mp3")));
        const QString link = src.filePath(QStringLiteral("link.mp3"));
        QVERIFY(QFile::link(mp3, link));

        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(mp3), QUrl(QStringLiteral("https://x.test/a.mp3")),
                      QUrl::fromLocalFile(link)});
        // The folder and the web address drop out, the order of the rest stays, and the link keeps
        // its own path and is not replaced by its target's.
        QCOMPARE(FileDropHelper::regularFiles(&mime), (QStringList{mp3, link}));
        QMimeData folderOnly;
        folderOnly.setUrls({QUrl::fromLocalFile(folder)});
        // While hovering it only counts that files are carried, and a folder passes that test.
        // What it really is gets checked at the drop, so a folder lights up the target and still
        // hands nothing over.
        QVERIFY(FileDropHelper::carriesFiles(&folderOnly));
        QVERIFY(FileDropHelper::regularFiles(&folderOnly).isEmpty());
        QMimeData text;
        text.setText(QStringLiteral("/tmp/a.mp3"));
        QVERIFY(!FileDropHelper::carriesFiles(&text));

        // The drop itself, on the side panel: highlight while hovering.
        const QPoint at(100, 200);
        // The events are built by hand and sent straight to the widget, with no real drag behind
        // them. The entering event has to come first, as it switches on the highlight that the
        // drop must switch off again.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(w.sidebar, &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(w.sidebar->isDropTargeted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(w.sidebar, &drop);
        QVERIFY(drop.isAccepted());
        QVERIFY(!w.sidebar->isDropTargeted());
        // The same on the main area.
        QDragEnterEvent enter2(at, Qt::CopyAction, &folderOnly, Qt::LeftButton, {});
        QApplication::sendEvent(w.detail, &enter2);
        QVERIFY(w.detail->isDropTargeted());
        QDropEvent drop2(QPointF(at), Qt::CopyAction, &folderOnly, Qt::LeftButton, {});
        QApplication::sendEvent(w.detail, &drop2);
        QVERIFY(!w.detail->isDropTargeted());
        QCoreApplication::processEvents();

        if (!importBuiltIn())
            QSKIP("this build has no file import; only the hand-over was checked");
        QTRY_COMPARE_WITH_TIMEOUT(w.app->meetings().size(), 3, kLoadedWaitMs); // the file and the link, not the folder
        const QFileInfoList inAudio = QDir(w.app->audioDir()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // isFile() follows links and would accept one that points to a file. The second test makes
        // sure that the linked recording arrived as a copy of its own.
        for (const QFileInfo &fi : inAudio)
            QVERIFY2(fi.isFile() && !fi.isSymLink(), qPrintable(fi.fileName()));
    }

    // A 2 GB video dropped on the list is copied on the worker pool: the
    // window's event loop never stops for long, and the meeting appears once
    // its copy is complete.
    void bigImportKeepsTheWindowPainting()
    {
        Workspace w({weekly()});
        QTemporaryDir src;
        const QString video = src.filePath(QStringLiteral("전사 회의 녹화.mp4"));
        // A sparse file has its full length without taking that space when it is made. The cast
        // matters: 2 << 30 is 2,147,483,648, one more than a 32-bit int can hold.
        QVERIFY(makeSparseFile(video, qint64(2) << 30));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(video)});

        QElapsedTimer clock;
        clock.start();
        qint64 last = -1;
        qint64 longest = 0;
        qint64 longestAt = 0;
        QTimer frame;
        // Stands in for the window's frames: each tick repaints at once and measures the time
        // since the previous tick. While the event loop is held up no tick comes, so the stall
        // appears as one long gap. The first tick has none before it and only sets the start,
        // hence -1.
        connect(&frame, &QTimer::timeout, &w.host, [&] {
            w.host.repaint();
            const qint64 now = clock.elapsed();
            if (last >= 0 && now - last > longest) {
                longest = now - last;
                longestAt = now;
            }
            last = now;
        });
        frame.start(16);
        QDragEnterEvent enter(QPoint(100, 200), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(w.sidebar, &enter);
        QDropEvent drop(QPointF(100, 200), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(w.sidebar, &drop);
        // A copy made inside the drop handler would have added the meeting by now.
        QCOMPARE(w.app->meetings().size(), 1); // not before its copy is complete
        QTRY_COMPARE_WITH_TIMEOUT(w.app->meetings().size(), 2, 180000);
        frame.stop();
        // The copy takes seconds: run on the window's thread it would stop the
        // frames for all of that time. The bound leaves room for the stalls of
        // a busy shared test machine (up to about 150 ms were seen there).
        QVERIFY2(longest < 400, qPrintable(QStringLiteral("longest pause %1 ms, ending at %2 of %3 ms")
                                               .arg(longest).arg(longestAt).arg(clock.elapsed())));
        // A newly imported meeting goes to the front of the list, before the weekly one. Its title
        // is the file's name without the suffix.
        const MeetingRecord &m = w.app->meetings().first();
        QCOMPARE(m.title, QStringLiteral("전사 회의 녹화"));
        QCOMPARE(QFileInfo(w.audioPath(m.audioFileName)).size(), qint64(2) << 30);
        QCOMPARE(QDir(w.app->audioDir()).entryList(QDir::Files | QDir::Hidden).size(), 1); // no part file left
        // The copy may take its full 2 GB on the disk, so it is removed as soon as it has been
        // checked.
        QFile::remove(w.audioPath(m.audioFileName));
    }

    // A meeting without a transcript has no subtitles: nothing is copied and
    // the toast says so.
    void emptySubtitlesAreNotCopied()
    {
        Workspace w({meeting(QStringLiteral("M-EMPTY"), QStringLiteral("빈 회의"), MeetingStatus::done)});
        w.app->setSelectedMeetingID(QStringLiteral("M-EMPTY"));
        QApplication::clipboard()->setText(QStringLiteral("old"));
        triggerAction(w.detail->exportMenu(), QStringLiteral("자막 복사 (.srt)"));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("old"));
        QCOMPARE(w.app->toastMessage(), std::optional<QString>(QStringLiteral("받아쓴 내용이 없어 복사할 자막이 없습니다.")));
    }

    // What the import cannot take is refused with one toast per drop, and
    // nothing reaches the list or the audio folder.
    void refusedDropsAreSaid_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("toast");
        QTest::newRow("folder") << "folder" << "파일 가져오기 실패: 녹음 폴더은(는) 일반 파일이 아닙니다.";
        QTest::newRow("text file")
            << "text"
            << "파일 가져오기 실패: 메모.txt은(는) 가져올 수 없는 형식입니다. (m4a, wav, mp3, mp4, flac, ogg, aac, caf, mov)";
        QTest::newRow("web address") << "url" << "파일 가져오기 실패: https://x.test/a.mp3은(는) 이 컴퓨터의 파일이 아닙니다.";
        // One toast covers the whole drop: the first refused item is named with its reason, and
        // the other 3 - 1 = 2 are only counted. The order of the addresses in the drop thus
        // decides which name appears.
        QTest::newRow("three at once") << "all" << "파일 가져오기 실패: 녹음 폴더은(는) 일반 파일이 아닙니다. 외 2개 항목도 가져오지 않았습니다.";
    }
    void refusedDropsAreSaid()
    {
        QFETCH(QString, kind);
        QFETCH(QString, toast);
        Workspace w({weekly()});
        QTemporaryDir src;
        const QUrl folder = QUrl::fromLocalFile(src.filePath(QStringLiteral("녹음 폴더")));
        QVERIFY(QDir().mkpath(folder.toLocalFile()));
        const QUrl text = QUrl::fromLocalFile(src.filePath(QStringLiteral("메모.txt")));
        QFile t(text.toLocalFile());
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write("memo");
        t.close();
        const QUrl web(QStringLiteral("https://x.test/a.mp3"));
        QMimeData mime;
        mime.setUrls(kind == QLatin1String("folder") ? QList<QUrl>{folder}
                     : kind == QLatin1String("text") ? QList<QUrl>{text}
                     : kind == QLatin1String("url")  ? QList<QUrl>{web}
                                                     : QList<QUrl>{folder, text, web});
        QSignalSpy toasts(w.app.get(), &AppState::toastMessageChanged);
        const QPoint at(100, 200);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(w.sidebar, &enter);
        // Accepted although nothing in it can be imported. A drag refused here would never become
        // a drop, and the user would not learn the reason.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(w.sidebar, &drop);
        // A fixed wait instead of one that ends with the first toast: a second toast, or a meeting
        // added late, must have time to appear before the counts are checked.
        QTest::qWait(200);
        QCOMPARE(w.app->toastMessage(), std::optional<QString>(toast));
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(w.app->meetings().size(), 1);
        QVERIFY(QDir(w.app->audioDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }

    // An unreadable store is kept as a copy and said at start-up, for the
    // usual toast time like every toast.
    void unreadableStoresAreSaid_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("toastStart");
        QTest::newRow("meetings") << "meetings.json" << "회의 파일을 읽을 수 없어 새로 시작합니다. 원래 파일은 ";
        QTest::newRow("memories") << "memories.json" << "메모리 파일을 읽을 수 없어 새로 시작합니다. 원래 파일은 ";
        QTest::newRow("people") << "people.json" << "사람 목록 파일을 읽을 수 없어 새로 시작합니다. 원래 파일은 ";
    }
    void unreadableStoresAreSaid()
    {
        QFETCH(QString, file);
        QFETCH(QString, toastStart);
        TempHome home;
        ManualClock clock;
        // The folder has to be made by hand, because the broken file must lie there before the
        // state is constructed and reads it.
        QVERIFY(QDir().mkpath(home.appSupportDir()));
        QFile broken(home.appSupportDir() + QLatin1Char('/') + file);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("{ not json");
        broken.close();
        AppState state;
        QTRY_VERIFY_WITH_TIMEOUT(state.toastMessage(), kLoadedWaitMs);
        const QString toast = state.toastMessage().value_or(QString());
        QVERIFY2(toast.startsWith(toastStart), qPrintable(toast));
        // The path of the copy follows the fixed beginning and ends at the next blank. This works
        // as long as the path of the temporary home holds no blank itself.
        const QString backup = toast.mid(toastStart.size()).section(QLatin1Char(' '), 0, 0);
        QFile copy(backup);
        QVERIFY2(copy.open(QIODevice::ReadOnly), qPrintable(backup));
        QCOMPARE(copy.readAll(), QByteArray("{ not json"));
        // A toast stays for 3500 ms: after 3499 it must still be there, and one more millisecond
        // ends it. The test moves the clock by hand, so neither check depends on how fast the
        // machine is.
        clock.advance(3499);
        QVERIFY(state.toastMessage());
        clock.advance(1);
        QVERIFY(!state.toastMessage());
    }

    // With no meeting the main area welcomes; the side panel shows its empty state.
    void welcomeWithEmptyStore()
    {
        Workspace w({});
        QVERIFY(w.detail->showsWelcome());
        // Without a meeting the title label shows the name of the section instead of staying
        // empty.
        QCOMPARE(w.find<QLabel>(QStringLiteral("meetingTitle"))->text(), QStringLiteral("회의록"));
        QVERIFY(!w.find<QToolButton>(QStringLiteral("exportButton"))->isVisible());
        QVERIFY(w.find<QWidget>(QStringLiteral("meetingListEmpty"))->isVisible());
        QTest::mouseClick(w.find<FlatButton>(QStringLiteral("welcomeDemoButton")), Qt::LeftButton);
        if (w.app->meetings().isEmpty())
            QSKIP("this build has no demo meeting");
        QVERIFY(!w.detail->showsWelcome());
        QCOMPARE(w.sidebar->listModel()->rowCount(), 1);
    }

    void recordButtonText_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QString>("text");
        // The 12 seconds must not appear: without a recording the elapsed time is ignored.
        QTest::newRow("idle") << false << 12.0 << "새 회의 녹음";
        QTest::newRow("recording") << true << 5.4 << "녹음 종료 (00:05)";
        // 3725 s is 1 h, 2 min and 5 s. The hours are shown only once there are any, as the row
        // above with 5.4 s shows, where the fraction is cut off too.
        QTest::newRow("past an hour") << true << 3725.0 << "녹음 종료 (1:02:05)";
    }
    void recordButtonText()
    {
        QFETCH(bool, recording);
        QFETCH(double, elapsed);
        QFETCH(QString, text);
        QCOMPARE(MeetingsSidebarPanel::recordButtonText(recording, elapsed), text);
    }

    void memoStep_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("stored");
        QTest::newRow("spaces only") << "   " << false;
        QTest::newRow("tabs and spaces") << " \t " << false;
        QTest::newRow("blanks around text") << "  a " << true;
        QTest::newRow("plain") << "배포 일정" << true;
    }
    void memoStep()
    {
        QFETCH(QString, typed);
        QFETCH(bool, stored);
        LiveRecordingBanner banner;
        QSignalSpy spy(&banner, &LiveRecordingBanner::memoSubmitted);
        banner.memoField()->setText(typed);
        QTest::keyClick(banner.memoField(), Qt::Key_Return);
        QCOMPARE(spy.size(), stored ? 1 : 0);
        if (stored) {
            QCOMPARE(spy.first().first().toString(), typed); // untrimmed
            QVERIFY(banner.memoField()->text().isEmpty());
        } else {
            // A refused memo stays in the field, so nothing typed is lost. Only a submitted one
            // clears it.
            QCOMPARE(banner.memoField()->text(), typed);
        }
        // Only spaces and tabs make a memo blank. A line break alone counts as content.
        QVERIFY(!LiveRecordingBanner::isBlankMemo(QStringLiteral("\n")));
    }

    void recordingBannerState()
    {
        LiveRecordingBanner banner;
        // The fourth value says whether system audio is recorded and the fifth whether the
        // recording is paused. Here it is off and paused, so the system chip is dimmed and the
        // button offers to go on. The second state turns both round, which shows that the banner
        // also finds its way back.
        banner.setState({3725, 0.5f, 0.2f, false, true});
        QCOMPARE(banner.findChild<QLabel *>(QStringLiteral("recordingClock"))->text(), QStringLiteral("1:02:05"));
        QCOMPARE(banner.systemChip()->label(), QStringLiteral("시스템 꺼짐"));
        QVERIFY(banner.systemChip()->dimmed());
        QVERIFY(!banner.micChip()->dimmed());
        QCOMPARE(banner.pauseButton()->text(), QStringLiteral("계속"));
        banner.setState({12, 0.5f, 0.2f, true, false});
        QCOMPARE(banner.systemChip()->label(), QStringLiteral("시스템 오디오"));
        QVERIFY(!banner.systemChip()->dimmed());
        QCOMPARE(banner.pauseButton()->text(), QStringLiteral("일시정지"));
        QCOMPARE(CallBanner::promptText(QStringLiteral("Zoom")),
                 QStringLiteral("Zoom 통화가 감지되었습니다. 시스템 오디오와 마이크를 함께 녹음할까요?"));
    }

    void meterChip_data()
    {
        QTest::addColumn<float>("level");
        QTest::addColumn<bool>("dimmed");
        QTest::addColumn<double>("fill");
        QTest::newRow("silence") << 0.0f << false << 3.0;
        QTest::newRow("half") << 0.5f << false << 22.0;
        QTest::newRow("full") << 1.0f << false << 44.0;
        // 0.02 of the full 44 pixels would be 0.88, so the least width of 3 applies, as it does
        // for silence. Dimming changes the colours and not the width.
        QTest::newRow("dimmed quiet") << 0.02f << true << 3.0;
    }
    void meterChip()
    {
        QFETCH(float, level);
        QFETCH(bool, dimmed);
        QFETCH(double, fill);
        QCOMPARE(AudioMeterChip::fillWidth(level), fill);
        AudioMeterChip chip(QStringLiteral("마이크"));
        chip.setLevel(level);
        chip.setDimmed(dimmed);
        QCOMPARE(chip.labelColor(), dimmed ? TalvikTheme::ink3 : TalvikTheme::ink2);
        QCOMPARE(chip.fillColor(), dimmed ? TalvikTheme::ink3 : TalvikTheme::brand);
        QCOMPARE(chip.sizeHint().height(), 26);
    }

    void talkShare_data()
    {
        QTest::addColumn<QList<TranscriptSegment>>("segments");
        QTest::addColumn<QStringList>("speakers");
        QTest::addColumn<QList<int>>("percents");
        QTest::newRow("30 s vs 10 s, one silent")
            << QList<TranscriptSegment>{segment(0, 30, "A", "x"), segment(30, 40, "B", "y")}
            << QStringList{"A", "B", "C"} << QList<int>{75, 25, 0};
        // The segment lasts 0.2 s but counts as 0.5 s. The 50 % fits a total that is never taken
        // below one second: 0.5 / 1.
        QTest::newRow("one short segment counts half a second")
            << QList<TranscriptSegment>{segment(0, 0.2, "A", "x")} << QStringList{"A"} << QList<int>{50};
        QTest::newRow("three equal") << QList<TranscriptSegment>{segment(0, 5, "A", ""), segment(5, 10, "B", ""),
                                                                 segment(10, 15, "C", "")}
                                     << QStringList{"A", "B", "C"} << QList<int>{33, 33, 33};
        // 1 s and 7 s of 8 are 12.5 % and 87.5 %. Each share is rounded for itself, so the two add
        // up to 101, just as the three equal shares above add up to 99.
        QTest::newRow("12.5 % rounds up")
            << QList<TranscriptSegment>{segment(0, 1, "A", ""), segment(1, 8, "B", "")} << QStringList{"A", "B"}
            << QList<int>{13, 88};
        // A negative length counts as the least one, 0.5 s. With 1.5 s for the other speaker that
        // gives 0.5 / 2 = 25 % and 75 %.
        QTest::newRow("end before start") << QList<TranscriptSegment>{segment(10, 5, "A", ""), segment(0, 1.5, "B", "")}
                                          << QStringList{"A", "B"} << QList<int>{25, 75};
    }
    void talkShare()
    {
        QFETCH(QList<TranscriptSegment>, segments);
        QFETCH(QStringList, speakers);
        QFETCH(QList<int>, percents);
        MeetingRecord m;
        m.segments = segments;
        m.speakers = speakers;
        QList<int> got;
        for (const TalkShare &t : MeetingsInspector::talkShares(m))
            got.append(t.percent);
        QCOMPARE(got, percents);
        // Even a share of nothing keeps a strip of 4 pixels. Above that the width is the plain
        // fraction: 0.5 of 260 is 130.
        QCOMPARE(MeetingsInspector::shareFillWidth(0, 260), 4.0);
        QCOMPARE(MeetingsInspector::shareFillWidth(0.5, 260), 130.0);
    }

    // The cards follow the meeting: no talk share without segments or
    // speakers; the summary card always; bookmarks with their clock.
    void inspectorCards()
    {
        TempHome home;
        AppState app;
        SpeakerRenameState rename;
        MeetingsInspector inspector(&app, &rename);
        MeetingRecord m = weekly();
        inspector.setMeeting(m);
        for (const char *card : {"speakerCard", "summaryCard", "decisionsCard", "actionsCard", "bookmarksCard"})
            QVERIFY2(inspector.findChild<QWidget *>(QLatin1String(card)), card);
        QStringList notes;
        for (QLabel *l : inspector.findChildren<QLabel *>(QStringLiteral("bookmarkNote")))
            notes << l->text();
        QCOMPARE(notes, (QStringList{"배포 일정 확정", "북마크"}));
        QVERIFY(inspector.findChild<QLabel *>(QString(), Qt::FindChildrenRecursively));

        // The segments stay for now. This separates the two reasons for leaving out the talk
        // share: first no speakers, and further down a speaker but no segments.
        m.speakers.clear();
        m.summary.clear();
        m.decisions.clear();
        m.actionItems.clear();
        m.bookmarks.clear();
        inspector.setMeeting(m);
        QCoreApplication::processEvents();
        // The replaced cards are deleted later and not at once, and processEvents() called from
        // here does not carry out such deletions. Without sending them by hand, findChild() could
        // still find a card of the previous meeting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!inspector.findChild<QWidget *>(QStringLiteral("speakerCard")));
        QVERIFY(inspector.findChild<QWidget *>(QStringLiteral("summaryCard")));
        QCOMPARE(inspector.findChild<QLabel *>(QStringLiteral("summaryText"))->text(),
                 QStringLiteral("요약이 아직 없습니다."));
        QVERIFY(inspector.findChild<FlatButton *>(QStringLiteral("regenerateSummaryButton"))->isEnabled());
        m.segments.edit().clear();
        m.speakers = {QStringLiteral("A")};
        inspector.setMeeting(m);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!inspector.findChild<QWidget *>(QStringLiteral("speakerCard")));
        // There is nothing to summarize without segments, so the button is left out altogether and
        // not merely disabled.
        QVERIFY(!inspector.findChild<FlatButton *>(QStringLiteral("regenerateSummaryButton")));
    }

    // A transcript of 5,000 segments is a model behind one view: it shows and
    // scrolls to its last row.
    void longTranscript()
    {
        MeetingRecord m = weekly();
        m.segments.edit().clear();
        // Speakers alternate, and the text is repeated one to three times, so the rows differ in
        // height. The view cannot get by with measuring one row and multiplying.
        for (int i = 0; i < 5000; ++i)
            m.segments.edit().append(segment(i * 3.0, i * 3.0 + 2.5, i % 2 ? QStringLiteral("A") : QStringLiteral("B"),
                                      QStringLiteral("문장 %1 — 조금 긴 발언이 이어집니다. ").arg(i).repeated(1 + i % 3)));
        Workspace w({m});
        QListView *list = w.detail->transcriptPane()->segmentList();
        QCOMPARE(list->model()->rowCount(), 5000);
        const QModelIndex last = list->model()->index(4999, 0);
        // Scrolls again on each try: the end of the list can still move while rows are being laid
        // out, and a single jump made too early would stop short. The comma makes the visibility
        // of the last row the value that is tested.
        QTRY_VERIFY_WITH_TIMEOUT(
            (list->scrollToBottom(), list->viewport()->rect().intersects(list->visualRect(last))), kLoadedWaitMs);
        // At least 40 pixels a row on average, over 200,000 in all. A bar that counted rows
        // instead of pixels could not get past 5000.
        QVERIFY(list->verticalScrollBar()->maximum() > 5000 * 40);
    }
};

QTEST_MAIN(TestMeetingsViews)
#include "tst_meetings_views.moc"
