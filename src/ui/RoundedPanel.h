#pragma once

#include <QColor>
#include <QWidget>

// A plain widget painted as a filled rounded rectangle, optionally with a
// 1 px border inside its edge; a backdrop for cards, fields and boxes.
class RoundedPanel : public QWidget {
public:
    RoundedPanel(qreal radius, const QColor &fill, QWidget *parent = nullptr);

    // An invalid colour (the default) draws no border.
    void setBorder(const QColor &color);

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    qreal m_radius;
    QColor m_fill;
    QColor m_border;
};
