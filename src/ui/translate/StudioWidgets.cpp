/*
 * Paints the panel's small controls: a button with a focus ring, a button that turns a spinner
 * while busy, and a coloured dot. setBusy() starts or stops a timer whose ticks advance the angle
 * and ask for a repaint, and paintEvent() draws the arc from that angle. The setters for busy
 * state and dot colour return early when nothing changes, which saves repaints.
 */
#include "ui/translate/StudioWidgets.h"

#include "ui/Painting.h"
#include "ui/TalvikTheme.h"

#include <QPainter>
#include <QTimer>

StudioButton::StudioButton(const QString &text, QWidget *parent) : FlatButton(text, parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void StudioButton::paintEvent(QPaintEvent *e)
{
    FlatButton::paintEvent(e);
    if (!hasFocus())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ring = TalvikTheme::ink;
    Painting::strokeRounded(p, QRectF(rect()).adjusted(1, 1, -1, -1), 8, ring, 2.0);
}

SpeakButton::SpeakButton(QWidget *parent) : StudioButton(QString(), parent), m_timer(new QTimer(this))
{
    m_timer->setInterval(60);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // A step of 30 degrees each 60 ms makes a full turn in 12 ticks, 720 ms; the remainder
        // keeps the angle between 0 and 330.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void SpeakButton::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    if (busy) {
        setSymbol(QString(), 12);
        setText(QStringLiteral("발화 중"));
        m_timer->start();
    } else {
        m_timer->stop();
        setSymbol(QStringLiteral("waveform.and.mic"), 12);
        setText(QStringLiteral("번역 · 발화"));
    }
    update();
}

void SpeakButton::paintEvent(QPaintEvent *e)
{
    if (!m_busy) {
        StudioButton::paintEvent(e);
        return;
    }
    // The text drawn by the base class, moved right to make room for the spinner.
    const int spinner = 12, gap = 6;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.6);
    Painting::fillRounded(p, rect(), 10, TalvikTheme::brand);
    const QFontMetrics fm(font());
    // Spinner, gap and text are centred as one block. With a text 40 wide in a button 100 wide the
    // block is 58, starts at 21, and the text begins at 39.
    const int contentW = spinner + gap + fm.horizontalAdvance(text());
    const qreal x = (width() - contentW) / 2.0;
    const QRectF arc(x + 1, (height() - spinner) / 2.0 + 1, spinner - 2, spinner - 2);
    QPen pen(TalvikTheme::white, 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // drawArc() counts in sixteenths of a degree, counterclockwise, so the minus sign turns the
    // spinner clockwise; the 270-degree span leaves a quarter open.
    p.drawArc(arc, -m_angle * 16, 270 * 16);
    p.setFont(font());
    p.drawText(QRectF(x + spinner + gap, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (hasFocus()) {
        const QColor ring = TalvikTheme::ink;
        Painting::strokeRounded(p, QRectF(rect()).adjusted(1, 1, -1, -1), 10, ring, 2.0);
    }
}

StatusDot::StatusDot(QWidget *parent) : QWidget(parent), m_color(TalvikTheme::warning)
{
    setFixedSize(6, 6);
}

void StatusDot::setColor(const QColor &c)
{
    if (m_color == c)
        return;
    m_color = c;
    update();
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Painting::fillCircle(p, rect(), m_color);
}
