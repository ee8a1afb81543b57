#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

// A plain widget painted as a filled rounded rectangle, optionally with a
// 1 px border inside its edge; a backdrop for cards, fields and boxes.
class RoundedPanel : public QWidget {
public:
    RoundedPanel(qreal radius, const QColor &fill, QWidget *parent = nullptr);

    // An invalid colour (the default) draws no border.
    void setBorder(const QColor &color);
    // Draws the focus ring inside the edge while `field` (a text field the
    // panel is the backdrop of) has the keyboard focus.
    void setFocusRingFor(QWidget *field);

protected:
    void paintEvent(QPaintEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    qreal m_radius;
    QColor m_fill;
    QColor m_border;
    QPointer<QWidget> m_focusField;
};
