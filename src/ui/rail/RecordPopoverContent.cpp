/*
 * Shows the recorder's state in a popover and offers the controls to start, stop, pause and mark a
 * point. The widgets keep no recording state of their own: buttons call AppState or the recorder,
 * and change signals lead back to the update methods, which read the values afresh. updateState is
 * the full refresh and ends up calling updateClock and updateBookmarks, while a clock tick or a
 * changed bookmark list runs just its own part. The constructor must build the widgets first,
 * since updateState touches nearly all of them.
 */
#include "ui/rail/RecordPopoverContent.h"

#include "app/AppState.h"
#include "core/Formatters.h"
#include "services/AudioCaptureEngine.h"
#include "services/CallAutoDetector.h"
#include "ui/AccessibleText.h"
#include "ui/Announcer.h"
#include "ui/FlatButton.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/ReadableLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/TalvikTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Bookmarks beyond this number are left out of the popover's list; they stay in AppState.
constexpr int kListedBookmarks = 5;

class Dot : public QWidget {
public:
    Dot(const QColor &color, QWidget *parent) : QWidget(parent), m_color(color) { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Painting::fillCircle(p, QRectF(rect()), m_color);
    }

private:
    QColor m_color;
};

// Serves both the first styling and updateState, which recolours the state text whenever recording
// starts or stops.
void setColor(QLabel *label, const QColor &color)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

} // namespace

// `app` must not be null here, as its recorder and call detector are needed for the connections.
// Labels and buttons whose text depends on the state are made empty and get it from updateState at
// the end.
RecordPopoverContent::RecordPopoverContent(AppState *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("content.record"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // Call banner.
    m_banner = new RoundedPanel(10, TalvikTheme::brandSoft, this);
    m_banner->setObjectName(QStringLiteral("record.banner"));
    auto *bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(10, 10, 10, 10);
    bannerRow->setSpacing(8);
    bannerRow->addWidget(new Dot(TalvikTheme::brand, m_banner));
    m_bannerText = plainLabel(QString(), TalvikTheme::font(12, QFont::Medium), TalvikTheme::ink, m_banner);
    m_bannerText->setWordWrap(true);
    bannerRow->addWidget(m_bannerText, 1);
    column->addWidget(m_banner);

    // Status card.
    auto *status = new RoundedPanel(12, TalvikTheme::surface, this);
    auto *statusColumn = new QVBoxLayout(status);
    statusColumn->setContentsMargins(12, 12, 12, 12);
    statusColumn->setSpacing(10);
    auto *statusLine = new QHBoxLayout;
    m_stateText = plainLabel(QString(), TalvikTheme::font(12, QFont::Medium), TalvikTheme::ink2, status);
    m_stateText->setObjectName(QStringLiteral("record.state"));
    // The state and the time are one value that Tab reaches, read as it is
    // said aloud when asked, and told no change as the clock runs.
    auto *time = new ReadableLabel(status);
    time->setFont(TalvikTheme::digitsFont(13, QFont::DemiBold));
    setColor(time, TalvikTheme::ink);
    time->setAccessibleName(QStringLiteral("녹음 상태"));
    time->setSpokenName([this] { return spokenState(); });
    m_timeText = time;
    m_timeText->setObjectName(QStringLiteral("record.time"));
    statusLine->addWidget(m_stateText);
    statusLine->addStretch(1);
    statusLine->addWidget(m_timeText);
    statusColumn->addLayout(statusLine);
    QLabel *explain = plainLabel(QStringLiteral("봇 입장 없이 시스템 오디오와 마이크를 로컬로 동시 녹음합니다."),
                                 TalvikTheme::fontF(11.5), TalvikTheme::ink3, status);
    explain->setWordWrap(true);
    statusColumn->addWidget(explain);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(8);
    m_main = new FlatButton(QString(), status);
    m_main->setFont(TalvikTheme::fontF(12.5, QFont::DemiBold));
    m_main->setRadius(9);
    m_main->setButtonHeight(34);
    // The main button takes the spare width. While nothing is recorded the pause button is hidden
    // and uses no space, so this one fills the whole row.
    m_main->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_main->setObjectName(QStringLiteral("record.main"));
    connect(m_main, &QAbstractButton::clicked, this, [this] {
        if (!m_app)
            return;
        // Decided by the recorder's state at the press, not by the label.
        if (m_app->recorder()->isRecording())
            m_app->stopRecording();
        else
            m_app->startNewRecording();
    });
    buttonRow->addWidget(m_main, 1);
    m_pause = new FlatButton(QString(), status);
    m_pause->setFont(TalvikTheme::font(12, QFont::Medium));
    m_pause->setColors(TalvikTheme::ink, TalvikTheme::canvasBg, TalvikTheme::line);
    m_pause->setRadius(9);
    m_pause->setPadding(12);
    m_pause->setButtonHeight(34);
    m_pause->setObjectName(QStringLiteral("record.pause"));
    // The label is not changed here: isPausedChanged brings updateState, which picks the text from
    // the recorder's actual state.
    connect(m_pause, &QAbstractButton::clicked, this, [this] {
        if (m_app)
            m_app->recorder()->togglePause();
    });
    buttonRow->addWidget(m_pause);
    statusColumn->addLayout(buttonRow);
    column->addWidget(status);

    // Note row.
    m_noteRow = new QWidget(this);
    auto *noteLayout = new QHBoxLayout(m_noteRow);
    noteLayout->setContentsMargins(0, 0, 0, 0);
    noteLayout->setSpacing(6);
    m_note = new QLineEdit(m_noteRow);
    m_note->setFont(TalvikTheme::font(12));
    m_note->setPlaceholderText(QStringLiteral("현재 지점 메모 남기기..."));
    m_note->setAccessibleName(QStringLiteral("현재 지점 메모"));
    // Return in the field and the button below end in the same slot, so both save, clear and
    // announce alike.
    connect(m_note, &QLineEdit::returnPressed, this, &RecordPopoverContent::saveBookmark);
    noteLayout->addWidget(m_note, 1);
    auto *mark = new FlatButton(QStringLiteral("표시"), m_noteRow);
    mark->setFont(TalvikTheme::font(12, QFont::Medium));
    mark->setColors(TalvikTheme::brand);
    mark->setPadding(4, 4);
    mark->setAccessibleName(QStringLiteral("표시"));
    connect(mark, &QAbstractButton::clicked, this, &RecordPopoverContent::saveBookmark);
    noteLayout->addWidget(mark);
    column->addWidget(m_noteRow);

    // Bookmark list.
    m_bookmarks = new RoundedPanel(10, TalvikTheme::surface, this);
    m_bookmarks->setObjectName(QStringLiteral("record.bookmarks"));
    // Stays empty until updateBookmarks fills it; that method owns the contents and replaces them
    // whole.
    m_bookmarkRows = new QVBoxLayout(m_bookmarks);
    m_bookmarkRows->setContentsMargins(10, 10, 10, 10);
    m_bookmarkRows->setSpacing(4);
    column->addWidget(m_bookmarks);

    AudioCaptureEngine *recorder = app->recorder();
    // With `this` as the receiver, Qt drops these connections when the popover is destroyed, so a
    // later signal from the recorder cannot reach a deleted widget.
    connect(recorder, &AudioCaptureEngine::isRecordingChanged, this, &RecordPopoverContent::updateState);
    connect(recorder, &AudioCaptureEngine::isPausedChanged, this, &RecordPopoverContent::updateState);
    // The running time goes to updateClock alone; through updateState, each tick would delete and
    // rebuild the bookmark rows.
    connect(recorder, &AudioCaptureEngine::elapsedChanged, this, &RecordPopoverContent::updateClock);
    connect(app->callDetector(), &CallAutoDetector::detectedAppNameChanged, this, &RecordPopoverContent::updateState);
    connect(app, &AppState::liveBookmarksChanged, this, &RecordPopoverContent::updateBookmarks);
    // Signals report later changes only, so a popover opened in the middle of a recording needs
    // this call to show it.
    updateState();
}

void RecordPopoverContent::saveBookmark()
{
    if (!m_app)
        return;
    // The count is taken before adding, because growth of the list is how this method learns that
    // a bookmark was really stored. If the count stays the same, nothing is announced.
    const qsizetype before = m_app->liveBookmarks().size();
    // An empty note is passed on too: a mark without words is allowed from here, and
    // updateBookmarks shows a fixed text in place of an empty note.
    m_app->addLiveBookmark(m_note->text().trimmed());
    m_note->clear();
    if (m_app->liveBookmarks().size() > before)
        Announcer::say(this, QStringLiteral("메모를 저장했습니다"));
}

// Joins the visible state text with the limit when idle, or with the elapsed time in spoken form
// when recording. The time comes from the recorder rather than the label, whose clock format is
// meant for the eye. Without an app the result is empty.
QString RecordPopoverContent::spokenState() const
{
    if (!m_app)
        return {};
    const AudioCaptureEngine *recorder = m_app->recorder();
    if (!recorder->isRecording())
        return m_stateText->text() + QStringLiteral(", 최대 4시간");
    return m_stateText->text() + QStringLiteral(", 녹음 시간 ") + Formatters::spokenClock(recorder->elapsed());
}

// Runs on each elapsed signal and from updateState, so it also has to handle the idle case, where
// the label shows the recording limit instead of a time.
void RecordPopoverContent::updateClock()
{
    if (!m_app)
        return;
    AudioCaptureEngine *recorder = m_app->recorder();
    const bool recording = recorder->isRecording();
    // Laid out at once, so that its text tells nothing as the clock runs.
    AccessibleText::changeQuietly(m_timeText, [this, recording, recorder] {
        m_timeText->setText(recording ? Formatters::clock(recorder->elapsed()) : QStringLiteral("최대 4시간"));
        // Equal-width digits for the running clock; the fixed-width face has
        // no Hangul, so the idle text keeps the text face.
        m_timeText->setFont(recording ? TalvikTheme::digitsFont(13, QFont::DemiBold)
                                      : TalvikTheme::font(13, QFont::DemiBold));
        (void)m_timeText->minimumSizeHint();
    });
}

// Safe to repeat and independent of which signal came: everything is derived again from the
// recorder and the call detector, so no slot has to know what changed.
void RecordPopoverContent::updateState()
{
    if (!m_app)
        return;
    AudioCaptureEngine *recorder = m_app->recorder();
    const bool recording = recorder->isRecording();
    const std::optional<QString> call = m_app->callDetector()->detectedAppName();
    // The banner is a hint to start recording, so it goes away once recording runs, even if the
    // call is still detected. Without a call its old text stays, but hidden.
    m_banner->setVisible(call.has_value() && !recording);
    if (call)
        m_bannerText->setText(CallAutoDetector::callName(*call) + QStringLiteral("가 감지되었습니다."));

    m_stateText->setText(recording ? QStringLiteral("녹음 중 · 시스템 + 마이크") : QStringLiteral("로컬 듀얼 녹음 대기"));
    setColor(m_stateText, recording ? TalvikTheme::danger : TalvikTheme::ink2);
    // Comes after the state text is set, because spokenState puts that text in front of the time.
    updateClock();

    m_main->setText(recording ? QStringLiteral("녹음 종료하고 받아쓰기") : QStringLiteral("녹음 시작"));
    m_main->setColors(TalvikTheme::white, recording ? TalvikTheme::danger : TalvikTheme::brand);
    // The same button starts and stops, so its accessible name has to follow its text; otherwise a
    // screen reader would go on naming the earlier action.
    AccessibleText::setName(m_main, m_main->text());
    m_pause->setVisible(recording);
    m_pause->setText(recorder->isPaused() ? QStringLiteral("계속") : QStringLiteral("일시정지"));
    AccessibleText::setName(m_pause, m_pause->text());
    // The two labels differ in width, so the row is asked to measure the button again.
    m_pause->updateGeometry();
    m_noteRow->setVisible(recording);
    // The list is also tied to recording, so a start or stop must refresh it even when no bookmark
    // has changed.
    updateBookmarks();
}

// Rebuilds the list from nothing instead of comparing it with what is shown. The panel appears
// only while recording with at least one bookmark; in the other cases the old rows are removed and
// the method stops there.
void RecordPopoverContent::updateBookmarks()
{
    // takeAt only takes the item out of the layout; the widget would remain a visible child of the
    // panel, so it is deleted as well. Deleting at once means no old row is left beside the new
    // ones.
    while (QLayoutItem *item = m_bookmarkRows->takeAt(0)) {
        if (QWidget *w = item->widget())
            delete w;
        delete item->layout();
        delete item;
    }
    const bool recording = m_app && m_app->recorder()->isRecording();
    const QList<MeetingBookmark> list = m_app ? m_app->liveBookmarks() : QList<MeetingBookmark>();
    m_bookmarks->setVisible(recording && !list.isEmpty());
    if (!recording || list.isEmpty())
        return;
    m_bookmarkRows->addWidget(
        plainLabel(QStringLiteral("표시한 지점"), TalvikTheme::font(11, QFont::DemiBold), TalvikTheme::ink3, m_bookmarks));
    // Takes the first entries in list order: of 8 bookmarks the rows show indexes 0 to 4, of 3
    // they show all.
    for (int i = 0; i < std::min<int>(kListedBookmarks, int(list.size())); ++i) {
        const MeetingBookmark &b = list.at(i);
        auto *row = new QWidget(m_bookmarks);
        row->setObjectName(QStringLiteral("record.bookmark"));
        auto *l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(6);
        QLabel *time = plainLabel(Formatters::clock(b.time), TalvikTheme::monoFont(11), TalvikTheme::brand, row);
        time->setObjectName(QStringLiteral("record.bookmark.time"));
        l->addWidget(time);
        // A bookmark saved without a note still gets a readable row.
        QLabel *note = plainLabel(b.note.isEmpty() ? QStringLiteral("중요 지점") : b.note, TalvikTheme::font(12),
                                  TalvikTheme::ink, row);
        note->setObjectName(QStringLiteral("record.bookmark.note"));
        // A long note wraps in the width left beside the time, so it makes the row taller rather
        // than the popover wider.
        note->setWordWrap(true);
        l->addWidget(note, 1);
        m_bookmarkRows->addWidget(row);
    }
}
