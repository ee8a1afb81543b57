#pragma once

#include <QColor>
#include <QLabel>

// A label drawn on a capsule of one fill colour: the small badges beside
// titles and on cards.
class CapsuleBadge : public QLabel {
public:
    CapsuleBadge(const QColor &fill, const QString &text, QWidget *parent = nullptr);
    CapsuleBadge(const QColor &fill, QWidget *parent = nullptr) : CapsuleBadge(fill, QString(), parent) {}

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QColor m_fill;
};
