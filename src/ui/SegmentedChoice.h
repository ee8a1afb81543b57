#pragma once

#include <QList>
#include <QObject>

class QAbstractButton;

// Makes a row (or grid) of checkable buttons one choice that works as a
// radio group: the buttons are one Tab stop (the checked one, or the first
// while none is checked), the arrow keys move to the previous or next button
// and choose it, Home and End choose the first and last. Each button reaches
// screen readers as a radio button with its checked state.
//
// The buttons keep their own look and focus ring; a click chooses as before.
// `chosen` tells of a choice by the user (click or key); `setCurrent` only
// shows one.
class SegmentedChoice : public QObject {
    Q_OBJECT
public:
    explicit SegmentedChoice(const QList<QAbstractButton *> &buttons, QObject *parent = nullptr);

    // The checked button's index; -1 while none is checked.
    int current() const;
    // Checks the button at `index` and no other; -1 checks none.
    void setCurrent(int index);
    QAbstractButton *button(int index) const { return m_buttons.value(index); }
    qsizetype count() const { return m_buttons.size(); }
    // True while a choice made by an arrow key, Home or End is being told:
    // the focus is to stay on the buttons for the next key.
    bool choosingByKey() const { return m_choosingByKey; }

Q_SIGNALS:
    void chosen(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void choose(int index);
    // Only the checked button (or the first) stays in the Tab chain.
    void refreshTabStop();

    QList<QAbstractButton *> m_buttons;
    QList<int> m_policies; // each button's own focus policy
    bool m_choosingByKey = false;
};
