#pragma once

class QComboBox;
class QLabel;

// What a screen reader is given of a combo box. Qt on Linux names a combo
// box by its current choice and hands a reader its label through the label
// relation (a QLabel whose buddy it is, beside it); a change made by the
// arrow keys on the closed box reaches a reader as a renamed object, which
// readers do not speak.
namespace ComboValue {

// The description carries the current choice, kept as the choice changes
// and told only when it did; a change made by a key on the closed box is
// said (Announcer).
void describeCurrent(QComboBox *combo);

// Labels `combo` for a reader: by `shown`, a label beside it (made its
// buddy), else by a label of its own with the combo box's accessible name,
// never shown.
void labelBy(QComboBox *combo, QLabel *shown = nullptr);

} // namespace ComboValue
