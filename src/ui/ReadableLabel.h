#pragma once

#include <QLabel>

#include <functional>

// A label that Tab reaches: it takes the keyboard focus, shows the focus ring
// while it has it, and a screen reader reads it as text (the text interface
// gives its characters; its accessible name, when set, says what it is).
// For values a user reads rather than presses: a code, a generated draft.
class ReadableLabel : public QLabel {
    Q_OBJECT
public:
    explicit ReadableLabel(QWidget *parent = nullptr);

    void setTextInteractionFlags(Qt::TextInteractionFlags flags);

    // For a value that changes by the second (a running clock): the name a
    // screen reader gets is made by `name` each time it asks, and nothing is
    // told as the value runs. The widget's own accessible name, which must be
    // set, stays fixed. Reached by the keyboard, the label tells its name
    // anew once, so that a reader that kept the old one reads it current.
    void setSpokenName(std::function<QString()> name);
    QString spokenName() const;

protected:
    void paintEvent(QPaintEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    std::function<QString()> m_spokenName;
    QString m_toldName; // the spoken name last told to a screen reader
};
