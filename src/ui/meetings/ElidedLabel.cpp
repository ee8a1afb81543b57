/*
 * Keeps the whole text in m_full and gives the QLabel only what fits. Size hints are measured from
 * m_full, so a cut text still asks for its full width. A new text, a resize or a font change runs
 * updateShown() again.
 */
#include "ui/meetings/ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <cmath>

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString &text)
{
    // An empty text always goes on, even when m_full is already empty.
    if (m_full == text && !text.isEmpty())
        return;
    m_full = text;
    setAccessibleName(text);
    updateShown();
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetricsF fm(font());
    const QMargins m = contentsMargins();
    // Rounding up and adding 1 px keeps a fractional width, say 80.3 giving 82, from eliding a
    // text that has its full hint.
    const int w = int(std::ceil(fm.horizontalAdvance(m_full))) + 1 + m.left() + m.right();
    return {w, QFontMetrics(font()).height() + m.top() + m.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    return {fm.horizontalAdvance(QStringLiteral("…")) * 3 + m.left() + m.right(), fm.height() + m.top() + m.bottom()};
}

void ElidedLabel::resizeEvent(QResizeEvent *e)
{
    QLabel::resizeEvent(e);
    updateShown();
}

void ElidedLabel::changeEvent(QEvent *e)
{
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange)
        updateShown();
}

void ElidedLabel::updateShown()
{
    const QString shown = QFontMetrics(font()).elidedText(m_full, Qt::ElideRight, contentsRect().width());
    if (text() != shown)
        QLabel::setText(shown);
}
