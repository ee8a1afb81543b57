#pragma once

#include <QAbstractAnimation>
#include <QPointer>
#include <QWidget>

// The toast line: white text on an ink-coloured capsule, centred at the
// bottom of its parent. It takes no clicks; what lies beneath stays usable.
class ToastCapsule : public QWidget {
    Q_OBJECT
public:
    explicit ToastCapsule(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    // Places the capsule 20 px above the bottom edge of `area`, centred.
    void place(const QRect &area);
    // Shows the capsule moving up from the bottom edge while fading in; a
    // capsule that is already shown only takes the new place.
    void appear(const QRect &area);
    // Moves it down while fading out, then hides it.
    void disappear();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void animate(bool in);

    QString m_text;
    bool m_leaving = false;
    QPointer<QAbstractAnimation> m_anim;
};
