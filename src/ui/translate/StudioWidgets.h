#pragma once

#include "ui/FlatButton.h"

#include <QWidget>

class QTimer;

// A flat button of the studio that shows a focus ring when it has the
// keyboard focus.
class StudioButton : public FlatButton {
    Q_OBJECT
public:
    explicit StudioButton(const QString &text = {}, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *e) override;
};

// The speak button: a symbol and a text, or a turning spinner and a text
// while busy.
class SpeakButton : public StudioButton {
    Q_OBJECT
public:
    explicit SpeakButton(QWidget *parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    bool m_busy = false;
    int m_angle = 0;
    QTimer *m_timer;
};

// A filled status dot.
class StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget *parent = nullptr);
    void setColor(const QColor &c);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_color;
};
