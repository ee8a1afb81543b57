/*
 * Paints a button by hand and computes its size hint from the same font, symbol and spacing values
 * that the painting uses. The drawn text may differ from text(), which stays the accessible name.
 * Once a description function is set, a factory gives screen readers an interface that calls that
 * function on request, so nothing is announced as the description changes. Keyboard focus compares
 * the description with the last one told and reports a difference.
 */
#include "ui/FlatButton.h"

#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/Painting.h"
#include "ui/TalvikTheme.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <cmath>

namespace {

// A button whose description is made when a screen reader asks for it.
class DescribedButtonAccessible : public QAccessibleWidget {
public:
    explicit DescribedButtonAccessible(FlatButton *b) : QAccessibleWidget(b, QAccessible::Button) {}
    FlatButton *button() const { return static_cast<FlatButton *>(widget()); }
    QString text(QAccessible::Text t) const override
    {
        // Falls back to text(), not shownText(), so a reader does not get the ticking label as the
        // name.
        if (t == QAccessible::Name && button()->accessibleName().isEmpty())
            return button()->text();
        if (t == QAccessible::Description) {
            const QString described = button()->spokenDescription();
            return described.isEmpty() ? QAccessibleWidget::text(t) : described;
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.pressed = button()->isDown();
        return s;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString &name) override
    {
        if (name == pressAction()) {
            // A disabled button takes the press action without effect; it is not passed on to the
            // base class.
            if (button()->isEnabled())
                button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface *describedButtonFactory(const QString &className, QObject *object)
{
    // Qt asks with each class name up the inheritance chain, so a subclass with its own
    // meta-object still arrives here as "FlatButton". Returning null leaves the object to the
    // other factories, as for a button without a description function.
    if (className != QLatin1String("FlatButton"))
        return nullptr;
    auto *button = qobject_cast<FlatButton *>(object);
    return button && button->hasSpokenDescription() ? new DescribedButtonAccessible(button) : nullptr;
}

} // namespace

FlatButton::FlatButton(const QString &text, QWidget *parent) : QAbstractButton(parent), m_fg(TalvikTheme::ink)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // A fixed policy makes layouts use sizeHint() as it is, so a setter that affects the hint has
    // to call updateGeometry().
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FlatButton::setColors(const QColor &foreground, const QColor &background, const QColor &border)
{
    m_fg = foreground;
    m_bg = background;
    m_border = border;
    update();
}

void FlatButton::setForeground(const QColor &c)
{
    m_fg = c;
    update();
}

void FlatButton::setBackground(const QColor &c)
{
    m_bg = c;
    update();
}

void FlatButton::setRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void FlatButton::setPadding(int horizontal, int vertical)
{
    m_padX = horizontal;
    m_padY = vertical;
    updateGeometry();
}

void FlatButton::setButtonHeight(int h)
{
    m_height = h;
    updateGeometry();
}

void FlatButton::setSquare(int side)
{
    m_square = side;
    updateGeometry();
}

void FlatButton::setSymbol(const QString &sfSymbolName, int px)
{
    m_symbol = sfSymbolName;
    m_symbolPx = px;
    updateGeometry();
    update();
}

void FlatButton::setSymbolColor(const QColor &c)
{
    m_symbolColor = c;
    update();
}

void FlatButton::setSpacing(int px)
{
    m_spacing = px;
    updateGeometry();
}

void FlatButton::setCentered(bool centered)
{
    m_centered = centered;
    update();
}

void FlatButton::setShownText(const QString &text)
{
    // A clock set repeatedly to the same text costs no new layout or repaint.
    if (m_shownText == text)
        return;
    m_shownText = text;
    updateGeometry();
    update();
}

QSize FlatButton::sizeHint() const
{
    // A square side overrides text, symbol, padding and height.
    if (m_square > 0)
        return {m_square, m_square};
    const QFontMetrics fm(font());
    int w = 0;
    if (!m_symbol.isEmpty())
        w += m_symbolPx;
    if (!shownText().isEmpty()) {
        if (w)
            w += m_spacing;
        // With a 12 px symbol, spacing 6 and a text 40 px wide, w is 12 + 6 + 40 + 2 = 60; a
        // horizontal padding of 10 makes the hint 80 wide.
        w += fm.horizontalAdvance(shownText()) + 2; // room for sub-pixel rounding
    }
    const int contentH = std::max(fm.height(), m_symbol.isEmpty() ? 0 : m_symbolPx);
    const int h = m_height > 0 ? m_height : contentH + 2 * m_padY;
    return {w + 2 * m_padX, h};
}

void FlatButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.5);
    else if (isDown())
        p.setOpacity(0.75);
    const QRectF r = rect();
    QColor bg = m_bg;
    // Hover strengthens only a translucent fill: alpha 0.5 becomes 0.8, and 0.7 is capped at 1.
    // Fully transparent and opaque fills stay as they are.
    if (m_hover && isEnabled() && bg.alpha() > 0 && bg.alpha() < 255)
        bg.setAlphaF(std::min(1.0f, bg.alphaF() * 1.6f));
    const qreal radius = m_radius < 0 ? r.height() / 2.0 : m_radius;
    if (bg.alpha() > 0)
        Painting::fillRounded(p, r, radius, bg);
    if (m_border.alpha() > 0)
        Painting::strokeRounded(p, r, radius, m_border, 1.0);

    const QFontMetrics fm(font());
    int contentW = 0;
    if (!m_symbol.isEmpty())
        contentW += m_symbolPx;
    if (!shownText().isEmpty())
        contentW += (contentW ? m_spacing : 0) + fm.horizontalAdvance(shownText());
    // Must add up the same parts as the drawing below, or centring drifts: content of 58 px in a
    // 100 px button starts at x = 21.
    qreal x = m_centered ? (r.width() - contentW) / 2.0 : m_padX;
    if (!m_symbol.isEmpty()) {
        const QColor ic = m_symbolColor.isValid() ? m_symbolColor : m_fg;
        const QPixmap pm = Icons::pixmap(m_symbol, ic, m_symbolPx, devicePixelRatioF());
        // Whole pixels: a glyph placed between pixels is drawn blurred.
        p.drawPixmap(QPointF(std::round(x), std::round((r.height() - m_symbolPx) / 2.0)), pm);
        x += m_symbolPx + m_spacing;
    }
    if (!shownText().isEmpty()) {
        p.setPen(m_fg);
        p.setFont(font());
        const QRectF tr(x, 0, r.width() - x, r.height());
        // int() cuts the fraction off the width, so 1 px is added back to keep a text that just
        // fits from being elided.
        p.drawText(tr, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   fm.elidedText(shownText(), Qt::ElideRight, int(tr.width()) + 1));
    }
    if (FocusRing::visible(this))
        FocusRing::paint(p, r, m_radius, m_bg);
}

void FlatButton::keyPressEvent(QKeyEvent *e)
{
    if (!FocusRing::pressOnReturn(this, e))
        QAbstractButton::keyPressEvent(e);
}

void FlatButton::setSpokenDescription(std::function<QString()> describe)
{
    static const bool installed = [] {
        QAccessible::installFactory(describedButtonFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // Stored before the query below, because the factory checks hasSpokenDescription() when it
    // picks the interface.
    m_describe = std::move(describe);
    // An interface made before (when a reader was told of the button) is
    // dropped, so that the next one asked for makes the description.
    if (QAccessible::isActive()) {
        QAccessibleInterface *made = QAccessible::queryAccessibleInterface(this);
        if (made && !dynamic_cast<DescribedButtonAccessible *>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

QString FlatButton::spokenDescription() const
{
    // Runs the function anew at each call, so whatever it captured must stay valid while the
    // button can be asked.
    return m_describe ? m_describe() : QString();
}

void FlatButton::focusInEvent(QFocusEvent *e)
{
    QAbstractButton::focusInEvent(e);
    // Told before the focus itself (which follows this handler), only when
    // the description moved on since it was last told.
    const QString description = spokenDescription();
    // The text is recorded only while accessibility is active, so a reader started later is still
    // told at the next focus. Focusing with "A", "A", then "B" tells the first and the third.
    if (m_describe && description != m_toldDescription && QAccessible::isActive()) {
        m_toldDescription = description;
        QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

void FlatButton::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
}

void FlatButton::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}
