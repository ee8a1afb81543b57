/*
 * Keeps the toolbar, the banners and the body in step with AppState, the recorder and the call
 * detector. Their signals only say that something changed: refresh() then reads the selected
 * meeting again and hands it to the toolbar, the transcript pane and the inspector, while
 * refreshBanner() picks the banner and moves the keyboard focus, and refreshRecorder() feeds the
 * recording banner its figures. Buttons mostly write to AppState and let its signals bring the
 * change back here. The shared thread is m_meetingID, set by refresh() and looked up by the
 * toolbar's actions when they are pressed.
 */
#include "ui/meetings/MeetingsDetailArea.h"

#include "app/AppState.h"
#include "services/AudioCaptureEngine.h"
#include "services/CallAutoDetector.h"
#include "ui/Announcer.h"
#include "ui/CapsuleBadge.h"
#include "ui/DividerLine.h"
#include "ui/FocusRing.h"
#include "ui/HoverHint.h"
#include "ui/Icons.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/TalvikTheme.h"
#include "ui/meetings/ElidedLabel.h"
#include "ui/meetings/EmptyWorkspace.h"
#include "ui/meetings/FileDropTarget.h"
#include "ui/FlatButton.h"
#include "ui/meetings/LiveRecordingBanner.h"
#include "ui/meetings/TranscriptPane.h"
#include "ui/player/SimpleAudioPlayer.h"
#include "ui/shell/SymbolButton.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A tool button that draws the keyboard focus ring over its style sheet's
// look, as the flat buttons do.
class RingedToolButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *e) override
    {
        QToolButton::paintEvent(e);
        if (FocusRing::visible(this)) {
            // The painter is opened after the base class has finished with its own, since a widget
            // takes one active painter at a time, and the ring then lies on top.
            QPainter p(this);
            FocusRing::paint(p, QRectF(rect()), 8);
        }
    }
};

// The sheet shown over the area for a file drag. It starts hidden and lets mouse events through,
// so it takes no clicks from the controls beneath it.
class DropOverlay : public QWidget {
public:
    explicit DropOverlay(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), TalvikTheme::brandSoft);
        const QFont f = TalvikTheme::font(14, QFont::DemiBold);
        const QString caption = QStringLiteral("여기에 오디오·영상 파일을 놓아 바로 받아쓰기");
        const QFontMetrics fm(f);
        // Icon, gap and caption are centred as one block. With a caption 20 high in an area 400
        // high, h is 56, the icon starts at 172 and the caption at 208, which is top + 36.
        const int h = 28 + 8 + fm.height();
        const int top = (height() - h) / 2;
        const QPixmap pm = Icons::pixmap(QStringLiteral("arrow.down.doc"), TalvikTheme::brand, 28, devicePixelRatioF());
        p.drawPixmap(QPointF((width() - 28) / 2.0, top), pm);
        p.setFont(f);
        p.setPen(TalvikTheme::brand);
        p.drawText(QRect(0, top + 36, width(), fm.height()), Qt::AlignHCenter | Qt::AlignVCenter, caption);
    }
};

} // namespace

// Builds the widgets first, then connects the signals, then refreshes once, because the refresh
// methods use the widgets without null checks. A player passed in keeps the parent it has; one
// made here is a child of the area.
MeetingsDetailArea::MeetingsDetailArea(AppState *app, QWidget *parent, SimpleAudioPlayer *player)
    : QWidget(parent), m_app(app), m_player(player ? player : new SimpleAudioPlayer(this))
{
    setObjectName(QStringLiteral("meetingsDetailArea"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, TalvikTheme::canvasBg);
    setPalette(pal);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildToolbar());
    root->addWidget(new DividerLine(TalvikTheme::lineSoft, Qt::Horizontal, this));

    m_recordingBanner = new LiveRecordingBanner(this);
    m_recordingBanner->hide();
    connect(m_recordingBanner, &LiveRecordingBanner::memoSubmitted, this, [this](const QString &memo) {
        // addLiveBookmark() is judged by its effect: the memo is announced as saved only if the
        // list grew, so going from 2 to 3 speaks and staying at 2 is silent.
        const qsizetype before = m_app->liveBookmarks().size();
        m_app->addLiveBookmark(memo);
        if (m_app->liveBookmarks().size() > before)
            Announcer::say(m_recordingBanner, QStringLiteral("메모를 저장했습니다"));
    });
    connect(m_recordingBanner, &LiveRecordingBanner::pauseClicked, app->recorder(), &AudioCaptureEngine::togglePause);
    connect(m_recordingBanner, &LiveRecordingBanner::stopClicked, app, &AppState::stopRecording);
    root->addWidget(m_recordingBanner);
    m_callBanner = new CallBanner(this);
    m_callBanner->hide();
    connect(m_callBanner, &CallBanner::startClicked, app, &AppState::startNewRecording);
    // Closing only marks the call as dismissed. The banner itself hides when the detector's signal
    // reaches refreshBanner().
    connect(m_callBanner, &CallBanner::closeClicked, this,
            [this] { m_app->callDetector()->setDismissedForCurrentCall(true); });
    root->addWidget(m_callBanner);
    // One divider serves both banners; refreshBanner() shows it while either is up.
    m_bannerDivider = new DividerLine(TalvikTheme::lineSoft, Qt::Horizontal, this);
    m_bannerDivider->hide();
    root->addWidget(m_bannerDivider);

    // The welcome view is page 0 and the workspace page 1. refresh() selects the workspace by that
    // number, so the order of the two addWidget() calls matters.
    m_body = new QStackedWidget(this);
    m_welcome = new EmptyWorkspace(app, m_body);
    m_body->addWidget(m_welcome);
    auto *workspace = new QWidget(m_body);
    auto *wl = new QHBoxLayout(workspace);
    wl->setContentsMargins(0, 0, 0, 0);
    wl->setSpacing(0);
    m_transcript = new TranscriptPane(app, m_player, workspace);
    wl->addWidget(m_transcript, 1);
    m_inspectorDivider = new DividerLine(TalvikTheme::line, Qt::Vertical, workspace);
    wl->addWidget(m_inspectorDivider);
    m_inspectorScroll = new QScrollArea(workspace);
    m_inspectorScroll->setObjectName(QStringLiteral("inspectorScroll"));
    m_inspectorScroll->setFixedWidth(300);
    m_inspectorScroll->setFrameShape(QFrame::NoFrame);
    // The inspector is resized to the viewport of this 300 pixel column, which gives its labels
    // the width to wrap at. With the horizontal bar off, content wider than that could not be
    // scrolled to.
    m_inspectorScroll->setWidgetResizable(true);
    m_inspectorScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_inspectorScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Its cards' controls take the focus and scroll into view.
    m_inspectorScroll->setFocusPolicy(Qt::NoFocus);
    m_inspectorScroll->setAccessibleName(QStringLiteral("요약 · 메모"));
    // The rename state lives in this area and the inspector works on it through the pointer, so
    // renameState() shows an edit in progress. The inspector is made without a parent because
    // setWidget() below takes ownership of it.
    m_inspector = new MeetingsInspector(app, &m_rename);
    m_inspector->setAutoFillBackground(true);
    m_inspector->setPalette(pal);
    m_inspectorScroll->setWidget(m_inspector);
    wl->addWidget(m_inspectorScroll);
    m_body->addWidget(workspace);
    root->addWidget(m_body, 1);

    // The overlay is created after the area's other direct children, and Qt stacks a new child
    // above its older siblings, so it covers the toolbar and the panes.
    m_drop = new FileDropTarget(this, new DropOverlay(this), app);

    connect(app, &AppState::meetingsChanged, this, &MeetingsDetailArea::refresh);
    connect(app, &AppState::selectedMeetingIDChanged, this, &MeetingsDetailArea::refresh);
    connect(app, &AppState::meetingChanged, this, [this](const QString &id) {
        // Changes to other meetings are ignored. Besides the selected meeting, the one on show
        // counts too, for the case where m_meetingID and the current selection differ.
        const auto sel = m_app->selectedMeeting();
        if ((sel && sel->id == id) || id == m_meetingID)
            refresh();
    });
    connect(app, &AppState::inspectorVisibleChanged, this, &MeetingsDetailArea::refresh);
    connect(app, &AppState::sidebarCollapsedChanged, this, &MeetingsDetailArea::refresh);
    AudioCaptureEngine *rec = app->recorder();
    connect(rec, &AudioCaptureEngine::isRecordingChanged, this, &MeetingsDetailArea::refreshBanner);
    // Once the whole finishing of a stopped recording has run (the meeting
    // updated after its draft is released).
    connect(app, &AppState::activeDraftIDChanged, this, &MeetingsDetailArea::refreshBanner, Qt::QueuedConnection);
    // A list in a range-for needs one element type, so these signals must share a signature; one
    // with another signature needs its own connect. The slot takes no value from them and reads
    // the whole state again.
    for (auto sig : {&AudioCaptureEngine::elapsedChanged, &AudioCaptureEngine::micLevelChanged,
                     &AudioCaptureEngine::systemLevelChanged, &AudioCaptureEngine::systemAudioActiveChanged,
                     &AudioCaptureEngine::isPausedChanged})
        connect(rec, sig, this, &MeetingsDetailArea::refreshRecorder);
    CallAutoDetector *calls = app->callDetector();
    connect(calls, &CallAutoDetector::detectedAppNameChanged, this, &MeetingsDetailArea::refreshBanner);
    connect(calls, &CallAutoDetector::dismissedForCurrentCallChanged, this, &MeetingsDetailArea::refreshBanner);
    // The signals report later changes only, so the state at start is read here.
    refresh();
    refreshBanner();
}

// Creates the toolbar's controls from left to right and returns the bar for the caller to place.
// It must run before the first refresh(), because refreshToolbar() decides which of these controls
// are visible and what they say.
QWidget *MeetingsDetailArea::buildToolbar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("meetingsToolbar"));
    bar->setFixedHeight(56);
    auto *l = new QHBoxLayout(bar);
    l->setContentsMargins(20, 0, 20, 0);
    l->setSpacing(10);

    m_reopenSidebar = new FlatButton(QString(), bar);
    m_reopenSidebar->setObjectName(QStringLiteral("reopenSidebarButton"));
    m_reopenSidebar->setSymbol(QStringLiteral("sidebar.left"), symbolPx(14));
    m_reopenSidebar->setSquare(24);
    m_reopenSidebar->setColors(TalvikTheme::ink2);
    m_reopenSidebar->setAccessibleName(QStringLiteral("사이드바 펼치기"));
    connect(m_reopenSidebar, &QAbstractButton::clicked, this, [this] { m_app->setSidebarCollapsed(false); });
    l->addWidget(m_reopenSidebar);

    m_title = new ElidedLabel(bar);
    m_title->setObjectName(QStringLiteral("meetingTitle"));
    m_title->setFont(TalvikTheme::font(15, QFont::DemiBold));
    QPalette tpal = m_title->palette();
    tpal.setColor(QPalette::WindowText, TalvikTheme::ink);
    m_title->setPalette(tpal);
    l->addWidget(m_title, 0);

    m_engineBadge = new CapsuleBadge(TalvikTheme::surface, bar);
    m_engineBadge->setObjectName(QStringLiteral("engineBadge"));
    // The engine label is shown letter for letter; QLabel would otherwise guess from the text
    // whether it is rich text.
    m_engineBadge->setTextFormat(Qt::PlainText);
    m_engineBadge->setFont(TalvikTheme::font(11, QFont::Medium));
    QPalette bpal = m_engineBadge->palette();
    bpal.setColor(QPalette::WindowText, TalvikTheme::ink2);
    m_engineBadge->setPalette(bpal);
    m_engineBadge->setContentsMargins(8, 3, 8, 3);
    // The layout can neither stretch nor squeeze the badge, so it keeps the size of its text and
    // margins.
    m_engineBadge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    l->addWidget(m_engineBadge, 0, Qt::AlignVCenter);
    // Takes up the spare width, keeping title and badge at the left and the buttons at the right.
    l->addStretch(1);

    m_exportMenu = new QMenu(bar);
    m_exportMenu->setObjectName(QStringLiteral("exportMenu"));
    // The menu opens with no item marked, of which a reader says nothing:
    // it is named, and its name said as it opens.
    m_exportMenu->setAccessibleName(QStringLiteral("내보내기"));
    connect(m_exportMenu, &QMenu::aboutToShow, this,
            [this] { Announcer::say(m_exportButton, m_exportMenu->accessibleName()); });
    QAction *md = m_exportMenu->addAction(QStringLiteral("마크다운 복사 (.md)"));
    connect(md, &QAction::triggered, this, [this] {
        // The record is looked up at the moment of the click, so the copy has its current content.
        // A null result, for an id that is no longer known, copies nothing.
        if (const MeetingRecord *m = m_app->meeting(m_meetingID))
            copyToClipboard(AppState::exportMarkdown(*m), QStringLiteral("마크다운이 복사되었습니다."));
    });
    QAction *srt = m_exportMenu->addAction(QStringLiteral("자막 복사 (.srt)"));
    connect(srt, &QAction::triggered, this, [this] {
        const MeetingRecord *m = m_app->meeting(m_meetingID);
        if (!m)
            return;
        // An empty transcript has no subtitles: nothing is copied.
        if (m->segments.isEmpty())
            m_app->showToast(QStringLiteral("받아쓴 내용이 없어 복사할 자막이 없습니다."));
        else
            copyToClipboard(AppState::exportSRT(*m), QStringLiteral("SRT 자막이 복사되었습니다."));
    });
    m_exportMenu->addSeparator();
    QAction *summary = m_exportMenu->addAction(QStringLiteral("AI 요약 · 액션아이템 다시 생성"));
    connect(summary, &QAction::triggered, this, [this] {
        // The id is empty while the welcome view shows, and then there is nothing to summarise.
        if (!m_meetingID.isEmpty())
            m_app->generateAISummary(m_meetingID);
    });

    m_exportButton = new RingedToolButton(bar);
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    m_exportButton->setText(QStringLiteral("내보내기"));
    m_exportButton->setIcon(Icons::icon(QStringLiteral("square.and.arrow.up"), TalvikTheme::ink, 12));
    m_exportButton->setIconSize(QSize(12, 12));
    m_exportButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A press opens the menu at once; the button has no action of its own.
    m_exportButton->setPopupMode(QToolButton::InstantPopup);
    m_exportButton->setMenu(m_exportMenu);
    m_exportButton->setFont(TalvikTheme::font(12, QFont::Medium));
    m_exportButton->setFixedHeight(30);
    m_exportButton->setCursor(Qt::PointingHandCursor);
    // The second rule removes the style's menu arrow and its width. The colours are written into
    // the string here, so a later change of theme colours would need the sheet set again.
    m_exportButton->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; background: %2; border: none; border-radius: 8px; padding: 0 10px; }"
                       "QToolButton::menu-indicator { image: none; width: 0; }")
            .arg(TalvikTheme::ink.name(), TalvikTheme::surface.name()));
    l->addWidget(m_exportButton);

    m_retranscribe = new FlatButton(QString(), bar);
    m_retranscribe->setObjectName(QStringLiteral("retranscribeButton"));
    m_retranscribe->setSymbol(QStringLiteral("arrow.clockwise"), 13);
    m_retranscribe->setSquare(30);
    m_retranscribe->setRadius(8);
    m_retranscribe->setColors(TalvikTheme::ink2, TalvikTheme::surface);
    HoverHint::set(m_retranscribe, QStringLiteral("현재 선택된 모델로 다시 받아쓰기"));
    m_retranscribe->setAccessibleName(QStringLiteral("현재 선택된 모델로 다시 받아쓰기"));
    connect(m_retranscribe, &QAbstractButton::clicked, this, [this] {
        if (!m_meetingID.isEmpty())
            m_app->transcribeMeeting(m_meetingID);
    });
    l->addWidget(m_retranscribe);

    m_inspectorToggle = new FlatButton(QString(), bar);
    m_inspectorToggle->setObjectName(QStringLiteral("inspectorToggle"));
    m_inspectorToggle->setSymbol(QStringLiteral("sidebar.right"), symbolPx(14));
    m_inspectorToggle->setSquare(30);
    HoverHint::set(m_inspectorToggle, QStringLiteral("요약 · 메모 패널 전환"));
    m_inspectorToggle->setAccessibleName(QStringLiteral("요약 · 메모 패널 전환"));
    // The press only flips the flag in AppState. inspectorVisibleChanged then runs refresh(),
    // which shows or hides the panel and recolours this button.
    connect(m_inspectorToggle, &QAbstractButton::clicked, this,
            [this] { m_app->setInspectorVisible(!m_app->inspectorVisible()); });
    l->addWidget(m_inspectorToggle);
    return bar;
}

// Answers from the page on show, so it changes when refresh() runs and not when the selection
// does.
bool MeetingsDetailArea::showsWelcome() const
{
    return m_body->currentWidget() == m_welcome;
}

// The memo text still in the banner's field, not yet submitted.
QString MeetingsDetailArea::memoDraft() const
{
    return m_recordingBanner->memoField()->text();
}

// Brings the area to the selected meeting. Without one it turns to the welcome page and returns
// early: the transcript pane and the inspector keep their last meeting, out of sight behind that
// page, until a selection comes.
void MeetingsDetailArea::refresh()
{
    const std::optional<MeetingRecord> m = m_app->selectedMeeting();
    m_meetingID = m ? m->id : QString();
    refreshToolbar(m);
    if (!m) {
        m_body->setCurrentWidget(m_welcome);
        return;
    }
    m_body->setCurrentIndex(1);
    m_transcript->setMeeting(*m);
    const bool inspector = m_app->inspectorVisible();
    m_inspectorDivider->setVisible(inspector);
    m_inspectorScroll->setVisible(inspector);
    // A hidden inspector is not updated. Nothing is lost by that, because making it visible comes
    // through refresh() again and hands it the current meeting.
    if (inspector)
        m_inspector->setMeeting(*m);
}

// No meeting gives false, as does one that is recording, transcribing or failed.
bool MeetingsDetailArea::offersExports(const std::optional<MeetingRecord> &m)
{
    return m && m->status == MeetingStatus::done;
}

// Works with no meeting as well: the title falls back to the general heading, and the badge and
// both buttons for finished meetings hide. A meeting with an empty engine label hides the badge
// too, so no empty capsule is drawn.
void MeetingsDetailArea::refreshToolbar(const std::optional<MeetingRecord> &m)
{
    m_reopenSidebar->setVisible(m_app->sidebarCollapsed());
    const QString title = m ? m->title : QStringLiteral("회의록");
    m_title->setFullText(title);
    m_engineBadge->setText(m ? m->engineLabel : QString());
    m_engineBadge->setVisible(m && !m->engineLabel.isEmpty());
    const bool done = offersExports(m);
    m_exportButton->setVisible(done);
    m_retranscribe->setVisible(done);
    const QColor toggle = m_app->inspectorVisible() ? TalvikTheme::brand : TalvikTheme::ink2;
    m_inspectorToggle->setColors(toggle);
}

// Decides which banner shows, at most one of the two, the recording taking precedence over a call.
// The order of steps matters: work out the new state, move the focus off a banner that is going,
// change visibility, and give the focus to the stop button once its banner is up.
void MeetingsDetailArea::refreshBanner()
{
    const bool recording = m_app->recorder()->isRecording();
    // A recording that stopped keeps its banner until its meeting is
    // finished (its file written, its transcription begun or refused):
    // "종료" keeps the focus meanwhile, and hands it on once, to what the
    // meeting then shows.
    const bool finishing = !recording && m_app->activeDraftID() && !m_recordingBanner->isHidden();
    // Traced through a stop: while recording this is true; after the stop it stays true as long as
    // a draft id is set and the banner is up; once the id clears it turns false. A draft id alone
    // does not open a hidden banner. isHidden() asks for the banner's own flag, so a hidden window
    // does not count as a hidden banner.
    const bool shown = recording || finishing;
    const CallAutoDetector *calls = m_app->callDetector();
    const bool call = !shown && calls->detectedAppName() && !calls->dismissedForCurrentCall();
    // A banner that goes while one of its buttons has the focus ("종료",
    // "녹음 시작", "닫기") hands the focus on before it hides, to what
    // follows from the press: the recording's controls, or what the meeting
    // shows now (its transcription under way, its failure or its transcript).
    QWidget *focus = QApplication::focusWidget();
    // The two halves cover different presses. Starting from the call banner makes shown true and
    // call false, so the second half holds and the focus goes to the stop button. The end of a
    // stopped recording makes shown false, so the first half holds and the focus goes to the
    // content.
    const bool focusLeaves = focus && ((!shown && m_recordingBanner->isAncestorOf(focus))
                                       || (!call && m_callBanner->isAncestorOf(focus)));
    // A recording that starts while the focus is in this area hands it to
    // "종료" at once, before the new meeting replaces what the area shows:
    // one move, to what the user needs next.
    const bool focusToStop = recording && m_recordingBanner->isHidden() && focus && isAncestorOf(focus);
    // Away from a banner about to hide before it hides: Qt would otherwise
    // pass the focus to the next control first.
    if (focusLeaves && !shown) {
        // The transcript pane takes the focus when a meeting is open. Otherwise it goes to the
        // welcome view's record button, found by its object name, which must therefore stay in
        // step with that view.
        if (!showsWelcome())
            m_transcript->focusContent();
        else if (auto *record = m_welcome->findChild<QWidget *>(QStringLiteral("welcomeRecordButton")))
            record->setFocus(Qt::OtherFocusReason);
    }
    m_recordingBanner->setVisible(shown);
    // detectedAppName() is dereferenced only under call, which already requires that it holds a
    // name.
    if (call)
        m_callBanner->setAppName(*calls->detectedAppName());
    m_callBanner->setVisible(call);
    m_bannerDivider->setVisible(shown || call);
    // A recording that begins gets its figures at once instead of at the next recorder signal.
    if (recording)
        refreshRecorder();
    if (focusToStop || (focusLeaves && shown))
        m_recordingBanner->stopButton()->setFocus(Qt::OtherFocusReason);
}

// Runs on every recorder signal connected above, level changes included, so the look for the file
// stops as soon as the pane has its player bar.
void MeetingsDetailArea::refreshRecorder()
{
    // The recording's file appears while it runs: the player bar follows.
    if (!m_transcript->hasPlayerBar() && !m_meetingID.isEmpty())
        m_transcript->refreshFileState();
    const AudioCaptureEngine *r = m_app->recorder();
    // The values are matched by position: elapsed time, microphone level, system level, whether
    // system audio is active, whether paused.
    m_recordingBanner->setState({r->elapsed(), r->micLevel(), r->systemLevel(), r->systemAudioActive(), r->isPaused()});
}

// Replaces the clipboard's content and reports it in a toast. Empty text is not filtered here; a
// caller that must not copy it tests first, as the subtitle action does.
void MeetingsDetailArea::copyToClipboard(const QString &text, const QString &toast)
{
    QClipboard *cb = QApplication::clipboard();
    cb->clear();
    cb->setText(text);
    m_app->showToast(toast);
}

bool MeetingsDetailArea::isDropTargeted() const
{
    return m_drop->isTargeted();
}

// Defined here because the header only forward-declares QLabel, and turning a QLabel pointer into
// a QWidget pointer needs the full class.
QWidget *MeetingsDetailArea::engineBadge() const
{
    return m_engineBadge;
}
