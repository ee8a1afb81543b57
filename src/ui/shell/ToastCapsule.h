#pragma once

#include <QAbstractAnimation>
#include <QPointer>
#include <QWidget>

// The toast line: white text on an ink-coloured capsule, centred at the
// bottom of its parent. It takes no clicks; what lies beneath stays usable.
// The text shows as stored: the capsule is as wide as the text and wraps it
// over up to three lines when it is wider than the capsule may be.
class ToastCapsule : public QWidget {
    Q_OBJECT
    // Painted opacity of the capsule and its shadow, for the fades.
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)
public:
    explicit ToastCapsule(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    // Places the capsule 20 px above the bottom edge of `area`, centred.
    void place(const QRect &area);
    // Shows the capsule moving up from the bottom edge while fading in; a
    // capsule that is already shown only takes the new place. Either way a
    // screen reader is told the text.
    void appear(const QRect &area);
    // Moves it down while fading out, then hides it.
    void disappear();

    QSize sizeHint() const override;
    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal o);
    // The text lines as laid out for a parent of width `areaWidth`.
    QStringList lines(int areaWidth) const;
    // The widest the text may run in a parent of width `areaWidth`.
    static int maxTextWidth(int areaWidth);
    static constexpr int maxLines = 3;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    struct Layout {
        QStringList lines;
        qreal textWidth = 0;
    };
    Layout layoutFor(int areaWidth) const;
    QSize sizeFor(int areaWidth) const;
    void animate(bool in);

    QString m_text;
    int m_areaWidth = 0;
    qreal m_opacity = 1.0;
    bool m_leaving = false;
    QPointer<QAbstractAnimation> m_anim;
};
