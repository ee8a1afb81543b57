#pragma once

#include <QColor>
#include <QWidget>

// A 1 px line in one colour between parts of a view: a fixed height when
// horizontal, a fixed width when vertical.
class DividerLine : public QWidget {
public:
    DividerLine(const QColor &color, Qt::Orientation orientation, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QColor m_color;
};
