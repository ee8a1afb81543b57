#include "ui/shell/ToastCapsule.h"

#include "ui/Painting.h"
#include "ui/TalvikTheme.h"

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPainter>

namespace {
constexpr int padX = 16, padY = 10, shadowMargin = 18, bottomGap = 20;
}

ToastCapsule::ToastCapsule(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("toast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(TalvikTheme::font(13, QFont::Medium));
}

void ToastCapsule::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    if (parentWidget())
        place(parentWidget()->rect());
    update();
}

QSize ToastCapsule::sizeHint() const
{
    const QFontMetrics fm(font());
    const int w = fm.horizontalAdvance(m_text) + 2 * padX;
    const int h = fm.height() + 2 * padY;
    // Room around the capsule for its shadow.
    return {w + 2 * shadowMargin, h + 2 * shadowMargin};
}

void ToastCapsule::place(const QRect &area)
{
    QSize s = sizeHint();
    s.setWidth(std::min(s.width(), area.width()));
    const int capsuleBottom = area.bottom() + 1 - bottomGap;
    setGeometry(area.left() + (area.width() - s.width()) / 2, capsuleBottom - s.height() + shadowMargin, s.width(),
                s.height());
}

void ToastCapsule::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    // Soft shadow: black at 15 %, blurred about 12 px, 4 px down.
    const int steps = 8;
    for (int i = steps; i >= 1; --i) {
        const qreal spread = 12.0 * i / steps;
        QColor c = TalvikTheme::shade(0.15 / steps * 1.6 * (1.0 - qreal(i - 1) / steps));
        Painting::fillCapsule(p, capsule.translated(0, 4).adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2), c);
    }
    Painting::fillCapsule(p, capsule, TalvikTheme::ink);
    p.setPen(TalvikTheme::white);
    p.setFont(font());
    const QRectF textRect = capsule.adjusted(padX, 0, -padX, 0);
    p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine,
               QFontMetrics(font()).elidedText(m_text, Qt::ElideRight, int(textRect.width())));
}

void ToastCapsule::appear(const QRect &area)
{
    place(area);
    raise();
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
    m_leaving = true;
    animate(false);
}

void ToastCapsule::animate(bool in)
{
    if (m_anim)
        m_anim->stop(); // deletes itself
    QPoint rest = pos();
    if (parentWidget()) {
        place(parentWidget()->rect());
        rest = pos();
    }
    const QPoint below = rest + QPoint(0, bottomGap + shadowMargin);
    auto *effect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect);
    auto *group = new QParallelAnimationGroup(this);
    auto *fadeAnim = new QPropertyAnimation(effect, "opacity", group);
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
        setGraphicsEffect(nullptr);
        if (!in && m_leaving) {
            m_leaving = false;
            hide();
            move(rest);
        }
    });
    m_anim = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}
