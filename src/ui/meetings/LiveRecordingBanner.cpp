/*
 * Lays out two strips: the controls of a running recording and the prompt for a detected call.
 * Neither records anything itself: clicks and memos leave as signals, and the owner pushes values
 * in through setState() or setAppName(). The recording strip keeps only the elapsed time, for its
 * spoken clock, and setState() touches the clock and pause texts only when they change.
 */
#include "ui/meetings/LiveRecordingBanner.h"

#include "core/Formatters.h"
#include "ui/AccessibleText.h"
#include "services/CallAutoDetector.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/ReadableLabel.h"
#include "ui/RoundedPanel.h"
#include "ui/TalvikTheme.h"
#include "ui/meetings/AudioMeterChip.h"
#include "ui/FlatButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

namespace {

// A filled circle of fixed size and colour, used as the marker at the left of both banners.
class Dot : public QWidget {
public:
    Dot(int size, const QColor &c, QWidget *parent) : QWidget(parent), m_c(c) { setFixedSize(size, size); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Painting::fillCircle(p, rect(), m_c);
    }

private:
    QColor m_c;
};

} // namespace

bool LiveRecordingBanner::isBlankMemo(const QString &memo)
{
    // An empty memo never enters the loop and so counts as blank. Other kinds of space, such as a
    // no-break space, count as text.
    for (QChar c : memo) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            return false;
    }
    return true;
}

LiveRecordingBanner::LiveRecordingBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("liveRecordingBanner"));
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(20, 10, 20, 10);
    l->setSpacing(14);

    auto *clock = new QHBoxLayout;
    clock->setSpacing(8);
    clock->addWidget(new Dot(9, TalvikTheme::danger, this));
    // The elapsed time is a value the keyboard reaches and a screen reader
    // reads when asked, as it is said aloud ("녹음 시간 1분 12초"); it tells
    // no change of its text as it runs.
    auto *readable = new ReadableLabel(this);
    m_clock = readable;
    m_clock->setFont(TalvikTheme::monoFont(16, QFont::DemiBold));
    QPalette clockPalette = m_clock->palette();
    clockPalette.setColor(QPalette::WindowText, TalvikTheme::ink);
    m_clock->setPalette(clockPalette);
    m_clock->setObjectName(QStringLiteral("recordingClock"));
    m_clock->setAccessibleName(QStringLiteral("녹음 시간"));
    // The spoken text is built from m_elapsed when it is asked for, not from the label's text. The
    // lambda holds `this`, which outlives the label because the label is its child.
    readable->setSpokenName(
        [this] { return QStringLiteral("녹음 시간 ") + Formatters::spokenClock(m_elapsed); });
    // Room for seven characters of the clock's font, so a shorter time does not narrow the label
    // and shift the meters beside it.
    m_clock->setMinimumWidth(QFontMetrics(m_clock->font()).horizontalAdvance(QStringLiteral("0:00:00")));
    clock->addWidget(m_clock);
    l->addLayout(clock);

    auto *meters = new QHBoxLayout;
    meters->setSpacing(10);
    m_mic = new AudioMeterChip(QStringLiteral("마이크"), this);
    m_mic->setObjectName(QStringLiteral("micChip"));
    m_system = new AudioMeterChip(QStringLiteral("시스템 꺼짐"), this);
    m_system->setObjectName(QStringLiteral("systemChip"));
    m_system->setDimmed(true);
    meters->addWidget(m_mic);
    meters->addWidget(m_system);
    l->addLayout(meters);

    auto *memoBox = new RoundedPanel(8, TalvikTheme::canvasBg, this);
    memoBox->setBorder(TalvikTheme::line);
    memoBox->setFixedHeight(30);
    auto *ml = new QHBoxLayout(memoBox);
    // These two side margins are counted again as 2 * 10 in the box's minimum width below, so
    // change both together.
    ml->setContentsMargins(10, 0, 10, 0);
    m_memo = new QLineEdit(memoBox);
    m_memo->setObjectName(QStringLiteral("memoField"));
    // The field has neither frame nor background of its own; the rounded panel around it supplies
    // both.
    m_memo->setFrame(false);
    m_memo->setPlaceholderText(QStringLiteral("타임스탬프 메모 남기기..."));
    m_memo->setAccessibleName(QStringLiteral("타임스탬프 메모"));
    memoBox->setFocusRingFor(m_memo);
    m_memo->setFont(TalvikTheme::font(12));
    m_memo->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    // The field is never narrower than its placeholder; the meters give way.
    memoBox->setMinimumWidth(QFontMetrics(m_memo->font()).horizontalAdvance(m_memo->placeholderText()) + 2 * 10 + 12);
    connect(m_memo, &QLineEdit::returnPressed, this, [this] {
        const QString memo = m_memo->text();
        if (isBlankMemo(memo))
            return; // nothing stored, the text stays
        // The text was copied above, so clearing loses nothing, and the field is already empty
        // when receivers of the signal run.
        m_memo->clear();
        Q_EMIT memoSubmitted(memo);
    });
    ml->addWidget(m_memo);
    // The only item with a stretch factor, so the memo box takes the spare width of the row.
    l->addWidget(memoBox, 1);

    m_pause = new FlatButton(QStringLiteral("일시정지"), this);
    m_pause->setObjectName(QStringLiteral("pauseButton"));
    m_pause->setFont(TalvikTheme::font(12, QFont::Medium));
    m_pause->setColors(TalvikTheme::ink, TalvikTheme::canvasBg, TalvikTheme::line);
    m_pause->setPadding(10);
    m_pause->setButtonHeight(30);
    m_pause->setRadius(8);
    connect(m_pause, &QAbstractButton::clicked, this, &LiveRecordingBanner::pauseClicked);
    l->addWidget(m_pause);

    m_stop = new FlatButton(QStringLiteral("종료"), this);
    m_stop->setObjectName(QStringLiteral("stopButton"));
    m_stop->setFont(TalvikTheme::font(12, QFont::DemiBold));
    m_stop->setColors(TalvikTheme::white, TalvikTheme::danger);
    m_stop->setPadding(14);
    m_stop->setButtonHeight(30);
    m_stop->setRadius(8);
    connect(m_stop, &QAbstractButton::clicked, this, &LiveRecordingBanner::stopClicked);
    l->addWidget(m_stop);

    // Applies the default state, so the clock has a text and the system meter is dimmed before the
    // first real update.
    setState({});
}

// Meant to be called repeatedly with the full current state: each call sets every value, so a
// field left at its default resets what it stands for.
void LiveRecordingBanner::setState(const State &s)
{
    // Stored before the label changes, so a reader that asks during the update hears the new time.
    // It is also stored when the clock text stays the same.
    m_elapsed = s.elapsed;
    const QString clock = Formatters::clock(s.elapsed);
    if (m_clock->text() != clock) {
        // Laid out at once, so that its text tells nothing as it runs.
        AccessibleText::changeQuietly(m_clock, [this, &clock] {
            m_clock->setText(clock);
            (void)m_clock->minimumSizeHint();
        });
    }
    m_mic->setLevel(s.micLevel);
    // The microphone meter stays undimmed even when paused; isPaused affects only the button's
    // text.
    m_mic->setDimmed(false);
    m_system->setLabel(s.systemAudioActive ? QStringLiteral("시스템 오디오") : QStringLiteral("시스템 꺼짐"));
    m_system->setLevel(s.systemLevel);
    m_system->setDimmed(!s.systemAudioActive);
    // The button names what a click will do, not the current state: "계속" while paused, "일시정지"
    // while running.
    const QString pause = s.isPaused ? QStringLiteral("계속") : QStringLiteral("일시정지");
    if (m_pause->text() != pause) {
        m_pause->setText(pause);
        // The two texts differ in length, so the layout is told to ask for the button's size
        // again.
        m_pause->updateGeometry();
    }
}

void LiveRecordingBanner::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), TalvikTheme::surface);
}

QString CallBanner::promptText(const QString &appName)
{
    // The application name goes through callName() first, so the prompt may show another name than
    // the one passed in.
    return CallAutoDetector::callName(appName) + QStringLiteral("가 감지되었습니다. 시스템 오디오와 마이크를 함께 녹음할까요?");
}

CallBanner::CallBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("callBanner"));
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(20, 9, 20, 9);
    l->setSpacing(10);
    l->addWidget(new Dot(8, TalvikTheme::brand, this));
    m_text = plainLabel(QString(), TalvikTheme::fontF(12.5, QFont::Medium), TalvikTheme::ink, this);
    m_text->setObjectName(QStringLiteral("callText"));
    // With an ignored width the prompt neither widens the banner nor sets a minimum for it.
    // Together with the stretch of 1 it gets what the dot and buttons leave, and a narrow window
    // shortens the text before the buttons.
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->addWidget(m_text, 1);
    auto *start = new FlatButton(QStringLiteral("녹음 시작"), this);
    start->setObjectName(QStringLiteral("callStartButton"));
    start->setFont(TalvikTheme::font(12, QFont::DemiBold));
    start->setColors(TalvikTheme::white, TalvikTheme::brand);
    start->setPadding(12);
    start->setButtonHeight(28);
    start->setRadius(7);
    connect(start, &QAbstractButton::clicked, this, &CallBanner::startClicked);
    l->addWidget(start);
    auto *close = new FlatButton(QStringLiteral("닫기"), this);
    close->setObjectName(QStringLiteral("callCloseButton"));
    close->setFont(TalvikTheme::font(12));
    close->setColors(TalvikTheme::ink3);
    connect(close, &QAbstractButton::clicked, this, &CallBanner::closeClicked);
    l->addWidget(close);
}

void CallBanner::setAppName(const QString &name)
{
    // Until this is first called the label is empty, so set the name before showing the banner.
    m_text->setText(promptText(name));
}

QString CallBanner::text() const
{
    return m_text->text();
}

void CallBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The canvas colour goes underneath so that, if the tint is translucent, it blends with the
    // canvas and not with whatever lies behind the banner.
    p.fillRect(rect(), TalvikTheme::canvasBg);
    p.fillRect(rect(), TalvikTheme::brandSoft);
}
