#include "ui/ComboValue.h"

#include "ui/AccessibleText.h"

#include <QComboBox>

namespace ComboValue {

void describeCurrent(QComboBox *combo)
{
    auto describe = [combo] { AccessibleText::setDescription(combo, combo->currentText()); };
    QObject::connect(combo, &QComboBox::currentTextChanged, combo, describe);
    describe();
}

} // namespace ComboValue
