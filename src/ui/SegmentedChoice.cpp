/*
 * Ties separate buttons into one radio-style choice. The checked state lives in the buttons alone;
 * this object keeps their original focus policies and recomputes the single Tab stop whenever a
 * button toggles. Mouse and keyboard choices both end in a button's clicked signal, which leads to
 * `chosen`, while setCurrent only toggles and so stays silent.
 */
#include "ui/SegmentedChoice.h"

#include <QAbstractButton>
#include <QKeyEvent>

// The buttons need a common parent, because Qt's auto-exclusion works among siblings. They are
// held as plain pointers and must outlive any use of this object.
SegmentedChoice::SegmentedChoice(const QList<QAbstractButton *> &buttons, QObject *parent)
    : QObject(parent), m_buttons(buttons)
{
    for (int i = 0; i < m_buttons.size(); ++i) {
        QAbstractButton *b = m_buttons.at(i);
        // Saved before refreshTabStop() first alters the policies, at the same index as the
        // button.
        m_policies.append(int(b->focusPolicy()));
        b->setCheckable(true);
        // Checkable buttons that exclude each other are what Qt's own
        // interface reports as radio buttons, with their checked state.
        b->setAutoExclusive(true);
        b->installEventFilter(this);
        connect(b, &QAbstractButton::clicked, this, [this, i] { choose(i); });
        connect(b, &QAbstractButton::toggled, this, [this] { refreshTabStop(); });
    }
    refreshTabStop();
}

int SegmentedChoice::current() const
{
    for (int i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons.at(i)->isChecked())
            return i;
    }
    return -1;
}

void SegmentedChoice::setCurrent(int index)
{
    if (index >= 0 && index < m_buttons.size()) {
        m_buttons.at(index)->setChecked(true); // the others uncheck themselves
    } else if (const int checked = current(); checked >= 0) {
        // An exclusive button refuses to uncheck itself.
        QAbstractButton *b = m_buttons.at(checked);
        b->setAutoExclusive(false);
        b->setChecked(false);
        b->setAutoExclusive(true);
    }
    refreshTabStop();
}

void SegmentedChoice::choose(int index)
{
    refreshTabStop();
    Q_EMIT chosen(index);
}

void SegmentedChoice::refreshTabStop()
{
    // With nothing checked, the first enabled button becomes the stop, so Tab can still reach the
    // group.
    int stop = current();
    if (stop < 0) {
        for (int i = 0; i < m_buttons.size() && stop < 0; ++i) {
            if (m_buttons.at(i)->isEnabled())
                stop = i;
        }
    }
    for (int i = 0; i < m_buttons.size(); ++i) {
        const auto own = Qt::FocusPolicy(m_policies.at(i));
        // Just the Tab bit is removed, so the other buttons keep click focus if they had it.
        m_buttons.at(i)->setFocusPolicy(i == stop ? own : Qt::FocusPolicy(own & ~Qt::TabFocus));
    }
}

bool SegmentedChoice::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto *ke = static_cast<QKeyEvent *>(event);
    const int from = int(m_buttons.indexOf(static_cast<QAbstractButton *>(watched)));
    // Keypad arrows count as plain arrows; combinations such as Ctrl+Left pass on to the button.
    if (from < 0 || (ke->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return QObject::eventFilter(watched, event);
    const int n = int(m_buttons.size());
    int step = 0;
    int start = from;
    switch (ke->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        step = -1;
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        step = 1;
        break;
    case Qt::Key_Home:
        step = 1;
        start = -1;
        break;
    case Qt::Key_End:
        step = -1;
        start = n;
        break;
    default:
        return QObject::eventFilter(watched, event);
    }
    // The next button that can be chosen, around the ends.
    for (int k = 1; k <= n; ++k) {
        // The double modulo keeps the index in range for negative steps. With three buttons, Left
        // from 0 gives (-1 % 3 + 3) % 3 = 2; Home starts at -1 and lands on 0; End starts at 3 and
        // lands on 2.
        const int i = ((start + step * k) % n + n) % n;
        QAbstractButton *b = m_buttons.at(i);
        if (!b->isEnabled() || b->isHidden())
            continue;
        // Landing on the button that is already checked chooses nothing again.
        if (i != from || !b->isChecked()) {
            b->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            // click() emits synchronously, so the flag is up exactly while listeners to `chosen`
            // run.
            m_choosingByKey = true;
            b->click();
            m_choosingByKey = false;
        }
        break;
    }
    // The key is consumed even when nothing moved, which keeps QAbstractButton's own arrow
    // handling from moving the focus as well.
    return true;
}
