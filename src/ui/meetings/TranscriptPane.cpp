/*
 * Shows one meeting's transcript, or what stands in its place, under a bar that plays its audio.
 * setMeeting is the entry: it stores the record, refreshes the bar and picks one of four stacked
 * pages by status and segments. Clicks in the bar and on timestamps go to the shared player, whose
 * signals come back to update the button, the clock, the slider and the rate. m_barPath links the
 * two halves: updatePlayerBar sets it, and the play button and slider do nothing while it is
 * empty.
 */
#include "ui/meetings/TranscriptPane.h"

#include "app/AppState.h"
#include "core/Formatters.h"
#include "core/SecurityGuard.h"
#include "ui/Announcer.h"
#include "ui/DividerLine.h"
#include "ui/HoverHint.h"
#include "ui/Icons.h"
#include "ui/ListEntry.h"
#include "ui/PlainLabel.h"
#include "ui/ReadableLabel.h"
#include "ui/TalvikTheme.h"
#include "ui/FlatButton.h"
#include "ui/meetings/TranscriptDelegate.h"
#include "ui/meetings/TranscriptModel.h"
#include "ui/player/SeekSlider.h"
#include "ui/player/SimpleAudioPlayer.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Fills itself with the surface colour at 60% opacity, so what the parent paints behind it shows
// through.
class TintedBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QColor c = TalvikTheme::surface;
        c.setAlphaF(0.6f);
        QPainter(this).fillRect(rect(), c);
    }
};

// A status text of the pane: centred, wrapping within the pane and at most
// 420 px wide, as high as its lines at the width it gets. A wrapping label
// asks for its whole one-line width as its minimum, which would widen the
// pane's page past the pane: its width comes from the pane alone. Tab and a
// screen reader reach it: it is what the pane says in place of a transcript.
class StatusLabel : public ReadableLabel {
public:
    StatusLabel(const QFont &font, const QColor &color, QWidget *parent) : ReadableLabel(parent)
    {
        setFont(font);
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, color);
        setPalette(pal);
        setAlignment(Qt::AlignCenter);
        setWordWrap(true);
        setContentsMargins(8, 5, 8, 5); // room for the focus ring
        setMaximumWidth(420);
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Without this flag the layout would not call heightForWidth, and wrapped lines could be
        // cut off.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // The layout places the label centred, as wide as the pane allows up to
    // 420 px, and asks for its height with the pane's whole width.
    QSize sizeHint() const override { return {maximumWidth(), QLabel::sizeHint().height()}; }
    // In a pane 900 px wide the layout asks with 900, but the label gets 420 at most; measuring at
    // 900 would count too few lines.
    int heightForWidth(int w) const override { return QLabel::heightForWidth(std::min(w, maximumWidth())); }
};

} // namespace

QString TranscriptPane::progressText(double progress, const QString &engineLabel)
{
    // The stored progress is outside input: a non-finite value must not reach
    // the integer conversion.
    const double pct = progress * 100.0;
    // The clamp keeps huge values within the range of long long, and the cast drops the fraction:
    // 0.426 reads as 42%. Values outside 0 to 1 are not cut to it, so 1.5 reads as 150%.
    const long long n = std::isfinite(pct) ? static_cast<long long>(std::clamp(pct, -1e15, 1e15)) : 0;
    return QStringLiteral("받아쓰는 중 · ") + QString::number(n) + QStringLiteral("% (") + engineLabel +
           QStringLiteral(")");
}

// The share of the bar to fill, from 0.05 to 1: a start at 0 still shows a short piece, 0.4 stays
// 0.4, and 1.7 becomes 1. A non-finite value is caught first, because clamping does not remove a
// NaN.
double TranscriptPane::progressBarShare(double progress)
{
    if (!std::isfinite(progress))
        return 0.05;
    return std::clamp(std::max(progress, 0.05), 0.0, 1.0);
}

int TranscriptPane::sliderMaximumMs(double duration)
{
    // Durations of a second or less, and non-finite ones, count as one second, so the maximum is
    // at least 1000. 90.5 seconds give 90500, and very long durations stop at the largest int.
    const double d = std::isfinite(duration) && duration > 1.0 ? duration : 1.0;
    return int(std::min(d * 1000.0, double(std::numeric_limits<int>::max())));
}

QString TranscriptPane::failureText(const QString &errorMessage)
{
    return errorMessage.isEmpty() ? QStringLiteral("받아쓰지 못했습니다.") : errorMessage;
}

TranscriptPane::TranscriptPane(AppState *app, SimpleAudioPlayer *player, QWidget *parent)
    : QWidget(parent), m_app(app), m_player(player)
{
    setObjectName(QStringLiteral("transcriptPane"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_playerBar = buildPlayerBar();
    root->addWidget(m_playerBar);
    m_playerDivider = new DividerLine(TalvikTheme::lineSoft, Qt::Horizontal, this);
    root->addWidget(m_playerDivider);

    m_stack = new QStackedWidget(this);
    // The order of the addWidget calls is the order of the Content values, since content() and
    // setMeeting convert directly between page index and Content: failed, transcribing, segments,
    // noSegments. A page added or moved here needs the same change in the enum.
    m_stack->addWidget(buildFailedView());
    m_stack->addWidget(buildTranscribingView());

    m_model = new TranscriptModel(this);
    m_list = new QListView(m_stack);
    m_list->setObjectName(QStringLiteral("segmentList"));
    m_list->setAccessibleName(QStringLiteral("받아쓴 내용"));
    m_list->setModel(m_model);
    m_delegate = new TranscriptDelegate(m_model, m_list);
    m_list->setItemDelegate(m_delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    // Rows differ in height and a long segment can be taller than the view, so scrolling goes by
    // pixels, 24 for each step, rather than by whole rows.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->verticalScrollBar()->setSingleStep(24);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The text wraps to the width of the view, so the rows must be laid out again when the pane is
    // resized.
    m_list->setResizeMode(QListView::Adjust);
    // Long transcripts are laid out 200 rows at a time, with events handled between the batches,
    // so that opening one does not block the window.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(200);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setWordWrap(true);
    // Entered by the keyboard, the transcript says its current segment.
    ListEntry::sayCurrentRowOnEntry(m_list);
    connect(m_delegate, &TranscriptDelegate::timestampClicked, this, &TranscriptPane::seekToRow);
    // The shortcut works while the list itself has the focus; elsewhere in the window the copy
    // keys keep their usual meaning.
    auto *copy = new QShortcut(QKeySequence::Copy, m_list, nullptr, nullptr, Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this, &TranscriptPane::copySelection);
    m_stack->addWidget(m_list);

    auto *emptyBox = new QWidget(m_stack);
    auto *el = new QVBoxLayout(emptyBox);
    m_noSegments = new StatusLabel(TalvikTheme::font(13), TalvikTheme::ink3, emptyBox);
    m_noSegments->setObjectName(QStringLiteral("noSegmentsText"));
    el->addStretch(1);
    el->addWidget(m_noSegments, 0, Qt::AlignHCenter);
    el->addStretch(1);
    m_stack->addWidget(emptyBox);
    root->addWidget(m_stack, 1);

    connect(player, &SimpleAudioPlayer::isPlayingChanged, this, &TranscriptPane::updatePlayButton);
    connect(player, &SimpleAudioPlayer::currentTimeChanged, this, &TranscriptPane::updatePosition);
    connect(player, &SimpleAudioPlayer::playbackRateChanged, this, &TranscriptPane::updateRate);
    // The player's signals tell changes, so its present state is fetched once here. These calls
    // need the widgets that buildPlayerBar made above.
    updatePlayButton();
    updatePosition();
    updateRate();
}

QWidget *TranscriptPane::buildPlayerBar()
{
    auto *bar = new TintedBar(this);
    bar->setObjectName(QStringLiteral("playerBar"));
    auto *l = new QHBoxLayout(bar);
    l->setContentsMargins(24, 10, 24, 10);
    l->setSpacing(12);
    m_playButton = new FlatButton(QString(), bar);
    m_playButton->setObjectName(QStringLiteral("playButton"));
    m_playButton->setSquare(28);
    m_playButton->setRadius(-1);
    m_playButton->setColors(TalvikTheme::white, TalvikTheme::brand);
    // The path is read at the moment of the click, not captured when the bar is built, so the
    // button follows the meeting now shown.
    connect(m_playButton, &QAbstractButton::clicked, this, [this] {
        if (!m_barPath.isEmpty())
            m_player->toggle(m_barPath);
    });
    l->addWidget(m_playButton);
    // The running time is read when asked, in words, and tells no change as
    // playback moves it; the slider says it with the whole length.
    auto *elapsed = new ReadableLabel(bar);
    // The clock can't be focused, so Tab goes from the play button on to the slider.
    elapsed->setFocusPolicy(Qt::NoFocus);
    elapsed->setFont(TalvikTheme::monoFont(12));
    QPalette elapsedPalette = elapsed->palette();
    elapsedPalette.setColor(QPalette::WindowText, TalvikTheme::ink2);
    elapsed->setPalette(elapsedPalette);
    elapsed->setAccessibleName(QStringLiteral("재생 시간"));
    elapsed->setSpokenName([this] { return QStringLiteral("재생 시간 ") + Formatters::spokenClock(m_player->currentTime()); });
    m_elapsed = elapsed;
    m_elapsed->setObjectName(QStringLiteral("elapsedClock"));
    l->addWidget(m_elapsed);
    m_slider = new SeekSlider(bar);
    m_slider->setObjectName(QStringLiteral("positionSlider"));
    m_slider->setAccessibleName(QStringLiteral("재생 위치"));
    m_slider->setStyleSheet(QStringLiteral("QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
                                           "QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
                                           "QSlider::handle:horizontal { background: white; border: 1px solid %1;"
                                           " width: 14px; height: 14px; margin: -6px 0; border-radius: 7px; }")
                                .arg(TalvikTheme::line.name(), TalvikTheme::brand.name()));
    // Only what the user sets seeks; playback's own updates are not told.
    connect(m_slider, &SeekSlider::positionChosen, this, [this](double seconds) { sliderSeek(int(seconds * 1000.0)); });
    l->addWidget(m_slider, 1);
    m_total = plainLabel(QString(), TalvikTheme::monoFont(12), TalvikTheme::ink3, bar);
    m_total->setObjectName(QStringLiteral("totalClock"));
    l->addWidget(m_total);
    m_rateButton = new FlatButton(QString(), bar);
    m_rateButton->setObjectName(QStringLiteral("rateButton"));
    m_rateButton->setFont(TalvikTheme::monoFont(11, QFont::Medium));
    m_rateButton->setColors(TalvikTheme::ink2, TalvikTheme::canvasBg, TalvikTheme::line);
    m_rateButton->setRadius(6);
    m_rateButton->setPadding(7);
    m_rateButton->setButtonHeight(24);
    HoverHint::set(m_rateButton, QStringLiteral("재생 배속 전환"));
    m_rateButton->setAccessibleName(QStringLiteral("재생 배속 전환"));
    connect(m_rateButton, &QAbstractButton::clicked, m_player, &SimpleAudioPlayer::cycleRate);
    l->addWidget(m_rateButton);
    return bar;
}

QWidget *TranscriptPane::buildFailedView()
{
    auto *w = new QWidget(this);
    w->setObjectName(QStringLiteral("failedView"));
    auto *l = new QVBoxLayout(w);
    l->setSpacing(12);
    l->addStretch(1);
    auto *icon = new QLabel(w);
    icon->setPixmap(Icons::pixmap(QStringLiteral("exclamationmark.triangle"), TalvikTheme::danger, 24,
                                  devicePixelRatioF()));
    l->addWidget(icon, 0, Qt::AlignHCenter);
    m_failedText = new StatusLabel(TalvikTheme::font(13, QFont::Medium), TalvikTheme::ink, w);
    m_failedText->setObjectName(QStringLiteral("failedText"));
    l->addWidget(m_failedText, 0, Qt::AlignHCenter);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    auto *retry = new FlatButton(QStringLiteral("다시 받아쓰기"), w);
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setFont(TalvikTheme::font(13, QFont::DemiBold));
    retry->setColors(TalvikTheme::white, TalvikTheme::brand);
    retry->setPadding(16);
    retry->setButtonHeight(34);
    retry->setRadius(8);
    // The id is read when the button is clicked, so the one failed page serves whichever meeting
    // is shown.
    connect(retry, &QAbstractButton::clicked, this, [this] { m_app->transcribeMeeting(m_meeting.id); });
    row->addWidget(retry);
    auto *hub = new FlatButton(QStringLiteral("Model Hub 열기"), w);
    hub->setObjectName(QStringLiteral("openModelHubButton"));
    hub->setFont(TalvikTheme::font(13, QFont::Medium));
    hub->setColors(TalvikTheme::ink, TalvikTheme::surface);
    hub->setPadding(14);
    hub->setButtonHeight(34);
    hub->setRadius(8);
    connect(hub, &QAbstractButton::clicked, this, [this] { m_app->setActiveSpace(WorkspaceSpace::models); });
    row->addWidget(hub);
    row->addStretch(1);
    l->addLayout(row);
    l->addStretch(1);
    return w;
}

QWidget *TranscriptPane::buildTranscribingView()
{
    auto *w = new QWidget(this);
    w->setObjectName(QStringLiteral("transcribingView"));
    auto *l = new QVBoxLayout(w);
    l->setSpacing(12);
    l->addStretch(1);
    m_progress = new QProgressBar(w);
    m_progress->setObjectName(QStringLiteral("transcriptionProgress"));
    m_progress->setFixedSize(260, 6);
    // A thousand steps let the bar move by tenths of a percent; setMeeting scales the share to
    // match.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                             "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                                  .arg(TalvikTheme::line.name(), TalvikTheme::brand.name()));
    l->addWidget(m_progress, 0, Qt::AlignHCenter);
    m_progressText = new StatusLabel(TalvikTheme::font(13, QFont::Medium), TalvikTheme::ink2, w);
    m_progressText->setObjectName(QStringLiteral("progressText"));
    l->addWidget(m_progressText, 0, Qt::AlignHCenter);
    l->addStretch(1);
    return w;
}

std::optional<QString> TranscriptPane::audioPath() const
{
    // No path comes back when the stored name is not accepted for the audio folder or when no such
    // file exists; callers treat both as a meeting without audio.
    const auto path = SecurityGuard::safeAudioFileURL(m_app->audioDir(), m_meeting.audioFileName);
    if (!path || !QFileInfo::exists(*path))
        return std::nullopt;
    return path;
}

// Can be called again for the meeting already shown, as its progress or status changes. A change
// from transcribing to failed under the same id counts as a new failure and is announced; opening
// a meeting that had failed before is not.
void TranscriptPane::setMeeting(const MeetingRecord &m)
{
    // A transcription of the meeting shown that fails while it is watched.
    const bool justFailed = m.status == MeetingStatus::failed && m_meeting.id == m.id &&
                            m_meeting.status != MeetingStatus::failed;
    // Stored after the comparison above, which needs the old status, and before updatePlayerBar,
    // which takes the file name and duration from it.
    m_meeting = m;
    updatePlayerBar();
    // A focus on the page that goes moves straight to what the new page
    // shows: one move, where the stack alone would clear it first.
    const auto showPage = [this](Content page) {
        // When the page stays the same, as with each progress update, the focus is left alone.
        if (content() == page)
            return;
        QWidget *focus = QApplication::focusWidget();
        QWidget *shown = m_stack->currentWidget();
        // The list is itself a page, so the focus can be on the page as well as on something
        // inside it. A focus elsewhere, such as in the player bar, does not move.
        if (focus && shown && (focus == shown || shown->isAncestorOf(focus))) {
            QWidget *target = page == Content::failed         ? static_cast<QWidget *>(m_failedText)
                              : page == Content::transcribing ? static_cast<QWidget *>(m_progressText)
                              : page == Content::segments     ? static_cast<QWidget *>(m_list)
                                                              : static_cast<QWidget *>(m_noSegments);
            target->setFocus(Qt::OtherFocusReason);
        }
        m_stack->setCurrentIndex(int(page));
    };
    switch (m.status) {
    case MeetingStatus::failed:
        // The text is set before the page is shown, because showPage may move the focus to this
        // label and a screen reader then reads what it holds.
        m_failedText->setText(failureText(m.errorMessage));
        showPage(Content::failed);
        // Said once: a focus that was on the page before follows onto the
        // failure, which is then read as the focus lands.
        if (justFailed && QApplication::focusWidget() != m_failedText)
            Announcer::say(this, m_failedText->text());
        break;
    case MeetingStatus::transcribing:
        // Half done gives 500 of the bar's 1000 steps; the 0.05 floor makes a start at 0 show as
        // 50.
        m_progress->setValue(int(std::lround(progressBarShare(m.progress) * 1000)));
        m_progressText->setText(progressText(m.progress, m.engineLabel));
        showPage(Content::transcribing);
        break;
    case MeetingStatus::recording:
    case MeetingStatus::done:
        // Segments decide before the status does: a recording that already has some shows them
        // like a finished meeting. The status chooses the wording when there are none.
        if (m.segments.isEmpty()) {
            m_model->setSegments({});
            m_noSegments->setText(m.status == MeetingStatus::recording
                                      ? QStringLiteral("녹음이 끝나면 자동으로 받아쓰기가 시작됩니다.")
                                      : QStringLiteral("받아쓴 내용이 없습니다."));
            showPage(Content::noSegments);
        } else {
            // An unchanged list is ignored by the model, so repeated calls do not disturb what the
            // user has selected.
            m_model->setSegments(m.segments);
            showPage(Content::segments);
        }
        break;
    }
}

// Puts the focus on the part of the current page that speaks for it. The targets are the same as
// in setMeeting's showPage, so keep the two in step.
void TranscriptPane::focusContent()
{
    QWidget *target = nullptr;
    switch (content()) {
    case Content::failed: target = m_failedText; break;
    case Content::transcribing: target = m_progressText; break;
    case Content::segments: target = m_list; break;
    case Content::noSegments: target = m_noSegments; break;
    }
    target->setFocus(Qt::OtherFocusReason);
}

TranscriptPane::Content TranscriptPane::content() const
{
    return Content(m_stack->currentIndex());
}

bool TranscriptPane::hasPlayerBar() const
{
    // isHidden tells whether the bar itself was hidden, so the answer holds even while the pane or
    // its window is not on screen; isVisible would be false then.
    return !m_playerBar->isHidden();
}

void TranscriptPane::updatePlayerBar()
{
    const auto path = audioPath();
    // Kept for the play button and the slider; an empty path stands for no audio and also hides
    // the bar and its divider.
    m_barPath = path.value_or(QString());
    m_playerBar->setVisible(bool(path));
    m_playerDivider->setVisible(bool(path));
    // The slider gets the new length before updatePosition places the playing time on it.
    m_slider->setTotal(m_meeting.duration);
    m_total->setText(Formatters::clock(m_meeting.duration));
    updatePosition();
}

void TranscriptPane::updatePlayButton()
{
    // The name and the symbol tell what a click will do, not what is going on: while playing they
    // offer the pause.
    m_playButton->setAccessibleName(m_player->isPlaying() ? QStringLiteral("일시정지") : QStringLiteral("재생"));
    m_playButton->setSymbol(m_player->isPlaying() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"), 12);
}

void TranscriptPane::updatePosition()
{
    const double t = m_player->currentTime();
    const QString text = Formatters::clock(t);
    // The label is set when its text differs, so position updates that give the same clock text
    // cause no needless repaint. The slider takes every update.
    if (m_elapsed->text() != text)
        m_elapsed->setText(text);
    m_slider->showPosition(t);
}

void TranscriptPane::updateRate()
{
    m_rateButton->setText(SimpleAudioPlayer::rateLabel(m_player->playbackRate()));
    // Rate labels can differ in width, so the layout is told to ask the button for its size again.
    m_rateButton->updateGeometry();
}

void TranscriptPane::sliderSeek(int ms)
{
    if (!m_barPath.isEmpty())
        m_player->seek(ms / 1000.0, m_barPath);
}

void TranscriptPane::seekToRow(int row)
{
    // segmentAt does not check its row, so a row outside the list must stop here.
    if (row < 0 || row >= m_model->rowCount())
        return;
    // The file is looked for again at the moment of the click.
    const auto path = audioPath();
    if (!path)
        return;
    m_player->seek(m_model->segmentAt(row).start, *path);
}

void TranscriptPane::copySelection()
{
    // The selection is not sure to come in list order. Sorting by row makes rows picked as 5, 2, 3
    // copy as 2, 3, 5, the order in which they were spoken.
    QModelIndexList rows = m_list->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList texts;
    for (const QModelIndex &i : rows)
        texts.append(m_model->segmentAt(i.row()).text);
    // With nothing selected the clipboard keeps what it had, and no copy is announced.
    if (texts.isEmpty())
        return;
    // One line break separates the segments; speakers and times are left out.
    QApplication::clipboard()->setText(texts.join(QLatin1Char('\n')));
    // Nothing on screen shows the copy; a reader is told.
    Announcer::say(this, QStringLiteral("복사했습니다"));
}
