#include "ui/ComboValue.h"

#include "ui/AccessibleText.h"
#include "ui/Announcer.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QTimer>

#include <utility>

namespace {

// Marks the key presses on the closed box, so that the change they make is
// said; a change made otherwise (a choice in the open list, which a reader
// follows there, or the program) is not.
class KeyChange : public QObject {
public:
    explicit KeyChange(QComboBox *combo) : QObject(combo), m_combo(combo)
    {
        combo->installEventFilter(this);
        QObject::connect(combo, &QComboBox::currentIndexChanged, this, [this] {
            if (std::exchange(m_byKey, false))
                Announcer::say(m_combo, m_combo->currentText());
        });
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == m_combo && e->type() == QEvent::KeyPress && !(m_combo->view() && m_combo->view()->isVisible())) {
            // The box handles the key right after this, within the same
            // event; the mark goes once the key is handled.
            m_byKey = true;
            QTimer::singleShot(0, this, [this] { m_byKey = false; });
        }
        return false;
    }

private:
    QComboBox *m_combo;
    bool m_byKey = false;
};

} // namespace

namespace ComboValue {

void describeCurrent(QComboBox *combo)
{
    auto describe = [combo] { AccessibleText::setDescription(combo, combo->currentText()); };
    QObject::connect(combo, &QComboBox::currentTextChanged, combo, describe);
    describe();
    new KeyChange(combo);
}

void labelBy(QComboBox *combo, QLabel *shown)
{
    // Qt looks for the label among the combo box's siblings.
    QLabel *label = shown && shown->parentWidget() == combo->parentWidget() ? shown : nullptr;
    if (!label) {
        label = new QLabel(combo->accessibleName(), combo->parentWidget());
        label->setObjectName(QStringLiteral("comboLabel"));
        label->setTextFormat(Qt::PlainText);
        label->hide();
    }
    label->setBuddy(combo);
}

} // namespace ComboValue
