#pragma once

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

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_text;
};
