#pragma once

#include "ui/ReadableLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <cmath>

// A one-line plain label of type `Base` (a QLabel) that shows as much of its
// text as its width allows, ending in "…" when cut; its accessible name is
// the whole text. It asks for the whole text's width and accepts less.
template <typename Base> class ElidedText : public Base {
public:
    explicit ElidedText(QWidget *parent = nullptr) : Base(parent)
    {
        Base::setTextFormat(Qt::PlainText);
        Base::setWordWrap(false);
        Base::setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    void setFullText(const QString &text)
    {
        if (m_full == text && !text.isEmpty())
            return;
        m_full = text;
        Base::setAccessibleName(text);
        updateShown();
        Base::updateGeometry();
    }
    QString fullText() const { return m_full; }

    QSize sizeHint() const override
    {
        const QFontMetricsF fm(Base::font());
        const QMargins m = Base::contentsMargins();
        const int w = int(std::ceil(fm.horizontalAdvance(m_full))) + 1 + m.left() + m.right();
        return {w, QFontMetrics(Base::font()).height() + m.top() + m.bottom()};
    }
    QSize minimumSizeHint() const override
    {
        const QFontMetrics fm(Base::font());
        const QMargins m = Base::contentsMargins();
        return {fm.horizontalAdvance(QStringLiteral("…")) * 3 + m.left() + m.right(), fm.height() + m.top() + m.bottom()};
    }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        Base::resizeEvent(e);
        updateShown();
    }
    void changeEvent(QEvent *e) override
    {
        Base::changeEvent(e);
        if (e->type() == QEvent::FontChange)
            updateShown();
    }

private:
    void updateShown()
    {
        const QString shown
            = QFontMetrics(Base::font()).elidedText(m_full, Qt::ElideRight, Base::contentsRect().width());
        if (Base::text() != shown)
            this->QLabel::setText(shown);
    }

    QString m_full;
};

using ElidedLabel = ElidedText<QLabel>;
// The same that Tab and a screen reader reach (see ReadableLabel).
using ElidedReadableLabel = ElidedText<ReadableLabel>;
