#pragma once

class QComboBox;

// Qt leaves a combo box's value unsaid to a screen reader: its description
// carries the current choice, kept as the choice changes and told only when
// it did.
namespace ComboValue {

void describeCurrent(QComboBox *combo);

} // namespace ComboValue
