/*
 * Builds the meetings sidebar: a record button and search field on top, the meeting list or an
 * empty state in the middle, the engine name at the bottom. The recording state, the query and the
 * selected meeting are read from AppState; clicks, keys and typed text are handed to it, and its
 * signals bring the widgets up to date. The list model's reset drives both the choice of list or
 * empty state and the search status. While a query is being typed, a pause timer holds that status
 * back, so the timer's connection must be made before the model's.
 */
#include "ui/meetings/MeetingsSidebarPanel.h"

#include "app/AppState.h"
#include "core/Formatters.h"
#include "services/AudioCaptureEngine.h"
#include "services/ModelHubStore.h"
#include "ui/Announcer.h"
#include "ui/DividerLine.h"
#include "ui/FirstPaint.h"
#include "ui/Icons.h"
#include "ui/ListEntry.h"
#include "ui/Painting.h"
#include "ui/ReadableLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/TalvikTheme.h"
#include "ui/meetings/FileDropTarget.h"
#include "ui/FlatButton.h"
#include "ui/meetings/MeetingListModel.h"
#include "ui/meetings/MeetingRowDelegate.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The picture laid over the sidebar for a file drop. It starts hidden, sits in no layout, and lets
// the mouse through to the controls below it.
class DropHighlight : public QWidget {
public:
    explicit DropHighlight(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by 6 on every side, which keeps the dashed outline away from the widget's edge: a
        // 240 by 600 panel gets a 228 by 588 frame.
        const QRectF r = QRectF(rect()).adjusted(6, 6, -6, -6);
        Painting::fillRounded(p, r, 12, TalvikTheme::brandSoft);
        Painting::dashedRounded(p, r, 12, TalvikTheme::brand, 2, 6, 6);
    }
};

// The meeting list: ↑/↓, Home/End and Page Up/Down move from the selected
// meeting, and the selection follows.
class MeetingListView : public QListView {
public:
    // The view gets its model from a separate setModel call. That must be this same model, because
    // keyPressEvent hands indexes of m_model to the view's selection model.
    MeetingListView(MeetingListModel *model, AppState *app, QWidget *parent)
        : QListView(parent), m_model(model), m_app(app)
    {
    }

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        // The selected meeting lives in AppState, so the view's current row can lag behind it
        // after a change made elsewhere. The current row is first moved to the selected one, and
        // the base class then moves on from there. When the selected meeting has no row, the key
        // works from wherever the current row is.
        const QModelIndex selected = m_model->index(m_model->rowOf(m_model->selectedID()), 0);
        if (selected.isValid() && currentIndex() != selected)
            selectionModel()->setCurrentIndex(selected, QItemSelectionModel::NoUpdate);
        // Read after the correction above, so that only a move made by the key counts. With
        // meeting 2 selected and row 5 current, Down goes to row 2, then row 3, and row 3's ID is
        // set. Down on the last row changes nothing and sets nothing.
        const QModelIndex before = currentIndex();
        QListView::keyPressEvent(e);
        const QModelIndex now = currentIndex();
        if (now.isValid() && now != before)
            m_app->setSelectedMeetingID(now.data(MeetingListModel::IdRole).toString());
    }
    // The selected row carries the focus ring while the list has the focus.
    void focusInEvent(QFocusEvent *e) override
    {
        QListView::focusInEvent(e);
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent *e) override
    {
        QListView::focusOutEvent(e);
        viewport()->update();
    }

private:
    MeetingListModel *m_model;
    AppState *m_app;
};

} // namespace

// The elapsed time is used only while recording; otherwise any value gives the same text.
QString MeetingsSidebarPanel::recordButtonText(bool recording, double elapsed)
{
    if (!recording)
        return QStringLiteral("새 회의 녹음");
    return QStringLiteral("녹음 종료 (") + Formatters::clock(elapsed) + QStringLiteral(")");
}

// Builds from top to bottom, connects the signals, then calls each update method once, since no
// signal has yet filled in the button, the list page or the engine name.
MeetingsSidebarPanel::MeetingsSidebarPanel(AppState *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("meetingsSidebar"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header: record button and search field.
    auto *header = new QVBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(8);
    // Starts without text; updateRecordButton at the end of the constructor sets the text, colours
    // and symbol.
    m_recordButton = new FlatButton(QString(), this);
    m_recordButton->setObjectName(QStringLiteral("recordButton"));
    m_recordButton->setFont(TalvikTheme::font(13, QFont::DemiBold));
    m_recordButton->setButtonHeight(36);
    m_recordButton->setRadius(10);
    m_recordButton->setSpacing(8);
    m_recordButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // While recording, "녹음 종료" says what it stops, the time read when asked.
    m_recordButton->setSpokenDescription([this] {
        const AudioCaptureEngine *rec = m_app->recorder();
        if (!rec->isRecording())
            return QString();
        return QStringLiteral("녹음 ") + Formatters::spokenClock(rec->elapsed())
               + (rec->isPaused() ? QStringLiteral(" 일시정지 중") : QStringLiteral(" 진행 중"));
    });
    // The recorder is asked at the moment of the click, so one button both starts and stops.
    connect(m_recordButton, &QAbstractButton::clicked, this, [this] {
        if (m_app->recorder()->isRecording())
            m_app->stopRecording();
        else
            m_app->startNewRecording();
    });
    header->addWidget(m_recordButton);

    auto *searchBox = new RoundedPanel(8, TalvikTheme::surface, this);
    searchBox->setFixedHeight(30);
    auto *sl = new QHBoxLayout(searchBox);
    sl->setContentsMargins(10, 0, 10, 0);
    sl->setSpacing(6);
    auto *glass = new QLabel(searchBox);
    glass->setPixmap(Icons::pixmap(QStringLiteral("magnifyingglass"), TalvikTheme::ink3, 12, devicePixelRatioF()));
    sl->addWidget(glass);
    m_search = new QLineEdit(searchBox);
    m_search->setObjectName(QStringLiteral("meetingSearch"));
    m_search->setFrame(false);
    m_search->setPlaceholderText(QStringLiteral("회의 검색"));
    m_search->setAccessibleName(QStringLiteral("회의 목록 검색"));
    // The field is frameless and transparent, so the box around it shows the focus.
    searchBox->setFocusRingFor(m_search);
    m_search->setFont(TalvikTheme::font(12));
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    m_search->setText(app->searchQuery());
    // textEdited comes only from the user's typing, not from setText, so writing the query back
    // into the field below does not set it a second time.
    connect(m_search, &QLineEdit::textEdited, app, &AppState::setSearchQuery);
    // What a search found is told once typing pauses, not at every key:
    // connected before the list, so that the pause is running when the
    // list follows the query.
    m_searchPause.setSingleShot(true);
    // Each change of the query restarts the running timer, so it fires only when this long has
    // passed without one.
    m_searchPause.setInterval(kSearchPauseMs);
    connect(&m_searchPause, &QTimer::timeout, this, [this] { updateSearchStatus(true); });
    connect(app, &AppState::searchQueryChanged, this, [this] {
        // Text typed here already equals the query. Setting it again would throw the cursor to the
        // end in the middle of an edit.
        if (m_search->text() != m_app->searchQuery())
            m_search->setText(m_app->searchQuery());
        m_searchPause.start();
    });
    sl->addWidget(m_search, 1);
    header->addWidget(searchBox);
    // While transcripts are still being made, a search says it does not
    // look in them yet.
    m_searchNote = new ReadableLabel(this);
    m_searchNote->setObjectName(QStringLiteral("meetingSearchNote"));
    m_searchNote->setFont(TalvikTheme::font(11));
    m_searchNote->setStyleSheet(QStringLiteral("color: %1;").arg(TalvikTheme::ink3.name()));
    m_searchNote->setWordWrap(true);
    m_searchNote->hide();
    header->addWidget(m_searchNote);
    root->addLayout(header);
    root->addWidget(new DividerLine(TalvikTheme::lineSoft, Qt::Horizontal, this));

    // The list, or the empty state.
    m_stack = new QStackedWidget(this);
    m_model = new MeetingListModel(app, this);
    m_list = new MeetingListView(m_model, app, m_stack);
    m_list->setObjectName(QStringLiteral("meetingList"));
    m_list->setAccessibleName(QStringLiteral("회의 목록"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new MeetingRowDelegate(m_model, m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view takes one row's size for all rows, so the delegate must keep every row the same
    // height.
    m_list->setUniformItemSizes(true);
    // The view keeps no selection of its own: AppState holds the selected meeting, and the view's
    // current row only serves the keyboard.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setMouseTracking(true);
    m_list->setContentsMargins(8, 8, 2, 8);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setAccessibleName(QStringLiteral("회의 목록"));
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // Entered by the keyboard, the list says the selected meeting.
    ListEntry::sayCurrentRowOnEntry(
        m_list, [this] { return m_model->index(m_model->rowOf(m_model->selectedID()), 0); });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &i) {
        m_app->setSelectedMeetingID(i.data(MeetingListModel::IdRole).toString());
    });
    // The selected meeting stays in view as the keyboard or another view moves it.
    connect(app, &AppState::selectedMeetingIDChanged, this, [this] {
        const QModelIndex i = m_model->index(m_model->rowOf(m_model->selectedID()), 0);
        // The selected meeting may have no row, for instance when a search leaves it out; the list
        // then stays where it is.
        if (i.isValid())
            m_list->scrollTo(i);
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // The menu is for the row under the pointer, which need not be the selected meeting. Empty
        // space gets no menu.
        const QModelIndex i = m_list->indexAt(pos);
        if (!i.isValid())
            return;
        QMenu *menu = createContextMenu(i.data(MeetingListModel::IdRole).toString(), this);
        // popup returns at once, so the menu has to delete itself on closing; otherwise each one
        // would stay a child of the panel until the panel goes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_list->viewport()->mapToGlobal(pos));
    });
    m_stack->addWidget(m_list);

    auto *empty = new QWidget(m_stack);
    empty->setObjectName(QStringLiteral("meetingListEmpty"));
    auto *el = new QVBoxLayout(empty);
    el->setContentsMargins(16, 16, 16, 16);
    el->setSpacing(10);
    el->addStretch(1);
    auto *mark = new QLabel(empty);
    mark->setPixmap(Icons::pixmap(QStringLiteral("waveform.badge.plus"), TalvikTheme::ink3, 24, devicePixelRatioF()));
    mark->setAlignment(Qt::AlignCenter);
    el->addWidget(mark);
    // Tab reaches the hint.
    auto *hint = new ReadableLabel(empty);
    hint->setText(QStringLiteral("오디오·영상 파일을 끌어다 놓거나\n새 녹음을 시작하세요"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setFont(TalvikTheme::font(12));
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(TalvikTheme::ink3.name()));
    el->addWidget(hint);
    auto *demo = new FlatButton(QStringLiteral("샘플 회의 보기"), empty);
    demo->setObjectName(QStringLiteral("sidebarDemoButton"));
    demo->setFont(TalvikTheme::font(12, QFont::Medium));
    demo->setColors(TalvikTheme::brand);
    demo->setPadding(4, 2);
    connect(demo, &QAbstractButton::clicked, app, &AppState::loadDemoMeeting);
    el->addWidget(demo, 0, Qt::AlignHCenter);
    el->addStretch(1);
    m_stack->addWidget(empty);
    root->addWidget(m_stack, 1);
    root->addWidget(new DividerLine(TalvikTheme::lineSoft, Qt::Horizontal, this));

    // Footer: the active transcription engine.
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(12, 10, 12, 10);
    footer->setSpacing(8);
    auto *dot = new QWidget(this);
    dot->setFixedSize(7, 7);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(TalvikTheme::success.name()));
    footer->addWidget(dot);
    m_engineName = new QLabel(this);
    m_engineName->setObjectName(QStringLiteral("engineName"));
    // Markup characters in a name are shown as they are.
    m_engineName->setTextFormat(Qt::PlainText);
    m_engineName->setFont(TalvikTheme::font(11, QFont::Medium));
    m_engineName->setStyleSheet(QStringLiteral("color: %1;").arg(TalvikTheme::ink.name()));
    // A long engine name is cut off instead of widening the sidebar.
    m_engineName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    footer->addWidget(m_engineName, 1);
    auto *change = new FlatButton(QStringLiteral("변경"), this);
    change->setObjectName(QStringLiteral("changeEngineButton"));
    change->setFont(TalvikTheme::font(11, QFont::Medium));
    change->setColors(TalvikTheme::brand);
    // Only opens the models space. The footer follows later, through the model hub's signals
    // connected below.
    connect(change, &QAbstractButton::clicked, this, [this] { m_app->setActiveSpace(WorkspaceSpace::models); });
    footer->addWidget(change);
    root->addLayout(footer);

    // Made after the panel's other children, because Qt stacks a later sibling on top and the
    // highlight has to cover them.
    m_drop = new FileDropTarget(this, new DropHighlight(this), app);

    AudioCaptureEngine *rec = app->recorder();
    connect(rec, &AudioCaptureEngine::isRecordingChanged, this, &MeetingsSidebarPanel::updateRecordButton);
    connect(rec, &AudioCaptureEngine::elapsedChanged, this, &MeetingsSidebarPanel::updateRecordButton);
    // Only a full reset switches between list and empty state. A model that inserted or removed
    // single rows would need those signals connected as well.
    connect(m_model, &QAbstractItemModel::modelReset, this, &MeetingsSidebarPanel::updateListOrEmpty);
    // A search note about pending transcripts can go once they are made, without the query
    // changing.
    connect(app, &AppState::transcriptsMade, this, [this] { updateSearchStatus(); });
    connect(app->modelHub(), &ModelHubStore::selectedModelIDChanged, this, &MeetingsSidebarPanel::updateFooter);
    connect(app->modelHub(), &ModelHubStore::modelFilesChanged, this, &MeetingsSidebarPanel::updateFooter);
    updateRecordButton();
    updateListOrEmpty();
    updateFooter();
    // Every meeting's search text is prepared while idle, once the list is
    // on screen: its first picture needs none of it.
    FirstPaint::after(this, m_model, [model = m_model] { model->prepareSearchTextWhenIdle(); });
}

// Runs at every tick of the clock as well as at start and stop. The name differs only at start and
// stop, so ticks change the drawn text alone and are not announced.
void MeetingsSidebarPanel::updateRecordButton()
{
    const bool recording = m_app->recorder()->isRecording();
    // The running clock is drawn, not named: the name a screen reader has
    // stays "녹음 종료" for the whole recording, and its description tells
    // the time when asked.
    const QString name = recording ? QStringLiteral("녹음 종료") : recordButtonText(false, 0);
    if (m_recordButton->text() != name) {
        m_recordButton->setText(name);
        // A reader does not speak the new name of the control it is on.
        if (m_recordButton->hasFocus())
            Announcer::say(m_recordButton, name);
    }
    m_recordButton->setShownText(recordButtonText(recording, m_app->recorder()->elapsed()));
    m_recordButton->setColors(TalvikTheme::white, recording ? TalvikTheme::danger : TalvikTheme::brand);
    m_recordButton->setSymbol(recording ? QStringLiteral("stop.fill") : QStringLiteral("mic.fill"), 12);
}

void MeetingsSidebarPanel::updateListOrEmpty()
{
    // Pages go by the order of addWidget: 0 is the list, 1 the empty state. A search without
    // matches also leaves no rows, so it shows the empty state too, with the note under the field
    // telling why.
    m_stack->setCurrentIndex(m_model->rowCount() > 0 ? 0 : 1);
    updateSearchStatus();
}

// Matches with all transcripts ready need no words, so the result is empty. Matches with some
// pending give the pending sentence, no matches the other one, and no matches with some pending
// both, joined by a space.
QString MeetingsSidebarPanel::searchStatusText(bool searching, bool anyMatch, bool transcriptsPending)
{
    if (!searching)
        return {};
    const QString pending = QStringLiteral("받아쓴 내용은 준비되는 대로 검색합니다");
    if (anyMatch)
        return transcriptsPending ? pending : QString();
    const QString none = QStringLiteral("일치하는 회의가 없습니다.");
    return transcriptsPending ? none + QLatin1Char(' ') + pending : none;
}

// `paused` is true only in the call from the timer. A single-shot timer is no longer active when
// its timeout is delivered, so that call passes the check below, while a list reset during typing
// stops there.
void MeetingsSidebarPanel::updateSearchStatus(bool paused)
{
    // While the query is being typed, what it found waits for the pause.
    if (m_searchPause.isActive())
        return;
    // A query of nothing but spaces is no search.
    const bool searching = !m_app->searchQuery().trimmed().isEmpty();
    const bool pending = searching && m_app->transcriptsPending();
    const bool anyMatch = m_model->rowCount() > 0;
    // Shown under the field, which Tab reaches next: that nothing matched,
    // that the transcripts are not searched yet, or both.
    const QString status = searchStatusText(searching, anyMatch, pending);
    // The note is set before the decision whether to speak, so it is right even when nothing is
    // said.
    m_searchNote->setText(status);
    m_searchNote->setVisible(!status.isEmpty());
    // Said when it changes, once. A search that still finds nothing is said
    // again at a pause only for a query that is not the one last said grown
    // by more letters: typing on, slowly, after nothing matched hears it
    // once, whole, not again after every letter.
    const QString query = m_app->searchQuery().trimmed();
    // After "ab" was said to find nothing, "abc" stays silent, and so does "ab" again, while "a"
    // or "ax" is said. The silent "abc" does not replace "ab" as the query last said.
    const bool again = paused && searching && !anyMatch
                       && (m_noMatchSaidFor.isEmpty() || !query.startsWith(m_noMatchSaidFor));
    if (anyMatch || !searching)
        m_noMatchSaidFor.clear();
    if (status == m_searchStatus && !again)
        return;
    // Kept even when the panel is hidden, so showing it later does not speak an old result. The
    // query is noted only when the status is really said.
    m_searchStatus = status;
    if (!isVisible())
        return;
    if (searching && !anyMatch)
        m_noMatchSaidFor = query;
    Announcer::say(this, status);
}

void MeetingsSidebarPanel::updateFooter()
{
    m_engineName->setText(m_app->modelHub()->activeEntry().name);
}

// The caller shows the menu and sees to its deletion. The actions hold the meeting's ID, not its
// row, so a list that changes while the menu is open cannot turn them to another meeting.
QMenu *MeetingsSidebarPanel::createContextMenu(const QString &meetingID, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    QAction *retranscribe = menu->addAction(QStringLiteral("다시 받아쓰기"));
    connect(retranscribe, &QAction::triggered, m_app, [app = m_app, meetingID] { app->transcribeMeeting(meetingID); });
    QAction *markdown = menu->addAction(QStringLiteral("마크다운 복사"));
    connect(markdown, &QAction::triggered, this, [this, meetingID] { copyMarkdown(meetingID); });
    menu->addSeparator();
    QAction *del = menu->addAction(QStringLiteral("삭제"));
    connect(del, &QAction::triggered, m_app, [app = m_app, meetingID] { app->deleteMeeting(meetingID); });
    return menu;
}

void MeetingsSidebarPanel::copyMarkdown(const QString &id)
{
    // Looked up when the action is chosen. If the meeting is gone by then, the clipboard stays as
    // it was and no toast appears.
    const MeetingRecord *m = m_app->meeting(id);
    if (!m)
        return;
    QClipboard *cb = QApplication::clipboard();
    cb->clear();
    cb->setText(AppState::exportMarkdown(*m));
    m_app->showToast(QStringLiteral("마크다운이 클립보드에 복사되었습니다."));
}

bool MeetingsSidebarPanel::isDropTargeted() const
{
    return m_drop->isTargeted();
}
