/*
 * Paints a short message as a dark capsule near the bottom of its parent and slides and fades it
 * in and out. Measuring, placing and painting all go through layoutFor(), so they must be given
 * the same area width to agree on the line breaks. appear() and disappear() share m_leaving, which
 * tells a toast on its way out from one that is staying, and both hand the motion to animate().
 */
#include "ui/shell/ToastCapsule.h"

#include "ui/Announcer.h"
#include "ui/Painting.h"
#include "ui/TalvikTheme.h"

#include <QFontMetrics>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace {
constexpr int padX = 16, padY = 10, shadowMargin = 18, bottomGap = 20;
}

ToastCapsule::ToastCapsule(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("toast"));
    // Clicks on the toast, its shadow margin included, go to the widgets beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(TalvikTheme::font(13, QFont::Medium));
}

void ToastCapsule::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    setAccessibleName(text); // painted, so named for screen readers
    // New text may need another size or line count, so the geometry is worked out again before the
    // repaint.
    if (parentWidget())
        place(parentWidget()->rect());
    update();
}

int ToastCapsule::maxTextWidth(int areaWidth)
{
    // At most 560 px of text, and always 24 px clear of the parent's sides.
    return std::max(80, std::min(560, areaWidth - 2 * (padX + shadowMargin + 24)));
}

ToastCapsule::Layout ToastCapsule::layoutFor(int areaWidth) const
{
    Layout out;
    const QFontMetricsF fm(font());
    const qreal maxW = maxTextWidth(areaWidth);
    const qreal natural = fm.horizontalAdvance(m_text);
    if (natural <= maxW && !m_text.contains(QLatin1Char('\n'))) {
        out.lines = {m_text};
        out.textWidth = std::ceil(natural);
        return out;
    }
    QTextLayout layout(m_text, font());
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal widest = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(maxW);
        // textStart() is an index into m_text, so mid() takes everything not yet laid out;
        // simplified() turns its line breaks into spaces, as it is drawn as a single line.
        if (out.lines.size() == maxLines - 1) {
            // The last line takes the rest, cut with an ellipsis if it must.
            const QString rest = m_text.mid(line.textStart()).simplified();
            const QString shown = fm.elidedText(rest, Qt::ElideRight, maxW);
            widest = std::max(widest, fm.horizontalAdvance(shown));
            out.lines.append(shown);
            break;
        }
        const QString piece = m_text.mid(line.textStart(), line.textLength());
        widest = std::max(widest, line.naturalTextWidth());
        out.lines.append(piece.trimmed());
    }
    layout.endLayout();
    // Rounded up, since sizeFor() cuts the width to an int and would otherwise lose a fraction of
    // a pixel.
    out.textWidth = std::ceil(std::min(widest, maxW));
    return out;
}

QStringList ToastCapsule::lines(int areaWidth) const
{
    return layoutFor(areaWidth).lines;
}

QSize ToastCapsule::sizeFor(int areaWidth) const
{
    const QFontMetrics fm(font());
    const Layout l = layoutFor(areaWidth);
    // With 100 px of text and a 16 px line height the capsule is 132 by 36, and the widget 168 by
    // 72.
    const int w = int(l.textWidth) + 2 * padX;
    const int h = fm.height() * int(std::max<qsizetype>(1, l.lines.size())) + 2 * padY;
    // Room around the capsule for its shadow.
    return {w + 2 * shadowMargin, h + 2 * shadowMargin};
}

QSize ToastCapsule::sizeHint() const
{
    return sizeFor(parentWidget() ? parentWidget()->width() : 960);
}

void ToastCapsule::place(const QRect &area)
{
    // Kept for paintEvent(): the widget is narrower than the area it was measured for, and
    // wrapping by its own width could break the text differently.
    m_areaWidth = area.width();
    QSize s = sizeFor(area.width());
    s.setWidth(std::min(s.width(), area.width()));
    // QRect::bottom() is the last row inside, hence the + 1. For a 600 px high area at 0 this is
    // 580; a 72 px high widget then starts at 580 - 72 + 18 = 526, its shadow margin reaching into
    // the gap.
    const int capsuleBottom = area.bottom() + 1 - bottomGap;
    setGeometry(area.left() + (area.width() - s.width()) / 2, capsuleBottom - s.height() + shadowMargin, s.width(),
                s.height());
}

void ToastCapsule::setOpacity(qreal o)
{
    m_opacity = o;
    update();
}

void ToastCapsule::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The fades paint with an opacity of their own: a graphics effect here
    // would nest with the palette's and warn on every frame.
    p.setOpacity(m_opacity);
    const QRectF capsule = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    const QFontMetrics fm(font());
    const Layout l = layoutFor(m_areaWidth > 0 ? m_areaWidth : width());
    // One line is a capsule; more lines are a rounded box of the same corners.
    const qreal radius = std::min(capsule.height() / 2.0, (fm.height() + 2.0 * padY) / 2.0);
    // Soft shadow: black at 15 %, blurred about 12 px, 4 px down.
    const int steps = 8;
    // Layers go from the widest and faintest to the narrowest and strongest, and their overlap
    // darkens towards the capsule. The widest reaches 6 px out, 10 px below with the offset, which
    // fits in shadowMargin.
    for (int i = steps; i >= 1; --i) {
        const qreal spread = 12.0 * i / steps;
        QColor c = TalvikTheme::shade(0.15 / steps * 1.6 * (1.0 - qreal(i - 1) / steps));
        Painting::fillRounded(p, capsule.translated(0, 4).adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2),
                              radius + spread / 2, c);
    }
    Painting::fillRounded(p, capsule, radius, TalvikTheme::ink);
    p.setPen(TalvikTheme::white);
    p.setFont(font());
    qreal y = capsule.top() + padY;
    for (const QString &line : l.lines) {
        p.drawText(QRectF(capsule.left(), y, capsule.width(), fm.height()), Qt::AlignCenter | Qt::TextSingleLine,
                   line);
        y += fm.height();
    }
}

void ToastCapsule::appear(const QRect &area)
{
    place(area);
    raise();
    // Painted only; a screen reader hears it as a notification.
    Announcer::say(this, m_text);
    // A toast that is already up or coming in is only placed and announced again; one that is
    // leaving is turned back.
    if (isVisible() && !m_leaving)
        return;
    m_leaving = false;
    show();
    animate(true);
}

void ToastCapsule::disappear()
{
    if (!isVisible() || m_leaving)
        return;
    // Set before animate(), whose finished handler hides the toast only while this is true.
    m_leaving = true;
    animate(false);
}

void ToastCapsule::animate(bool in)
{
    if (m_anim)
        m_anim->stop(); // deletes itself
    QPoint rest = pos();
    if (parentWidget()) {
        // Stopping an animation midway leaves pos() between its ends, so the resting place is
        // taken afresh from the parent.
        place(parentWidget()->rect());
        rest = pos();
    }
    const QPoint below = rest + QPoint(0, bottomGap + shadowMargin);
    auto *group = new QParallelAnimationGroup(this);
    auto *fadeAnim = new QPropertyAnimation(this, "opacity", group);
    fadeAnim->setStartValue(in ? 0.0 : 1.0);
    fadeAnim->setEndValue(in ? 1.0 : 0.0);
    auto *slide = new QPropertyAnimation(this, "pos", group);
    slide->setStartValue(in ? below : rest);
    slide->setEndValue(in ? rest : below);
    for (QPropertyAnimation *a : {fadeAnim, slide}) {
        a->setDuration(180);
        a->setEasingCurve(QEasingCurve::OutCubic);
        group->addAnimation(a);
    }
    connect(group, &QAbstractAnimation::finished, this, [this, in, rest] {
        // Once hidden, the widget moves back from the lower end of the slide to its resting place.
        if (!in && m_leaving) {
            m_leaving = false;
            hide();
            move(rest);
        }
    });
    m_anim = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}
