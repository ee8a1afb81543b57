#include "ui/ComboValue.h"

#include <QComboBox>

namespace ComboValue {

void describeCurrent(QComboBox *combo)
{
    auto describe = [combo] {
        if (combo->accessibleDescription() != combo->currentText())
            combo->setAccessibleDescription(combo->currentText());
    };
    QObject::connect(combo, &QComboBox::currentTextChanged, combo, describe);
    describe();
}

} // namespace ComboValue
