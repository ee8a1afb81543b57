#pragma once

#include <QLabel>

// A label that Tab reaches: it takes the keyboard focus, shows the focus ring
// while it has it, and a screen reader reads it as text (the text interface
// gives its characters; its accessible name, when set, says what it is).
// For values a user reads rather than presses: a code, a generated draft.
class ReadableLabel : public QLabel {
    Q_OBJECT
public:
    explicit ReadableLabel(QWidget *parent = nullptr);

    void setTextInteractionFlags(Qt::TextInteractionFlags flags);

protected:
    void paintEvent(QPaintEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
};
