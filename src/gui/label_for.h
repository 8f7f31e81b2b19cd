// A label that names a control: Alt with the label's mnemonic moves to the
// control, and a screen reader names the control by the label's text rather
// than by the title of the group around it.
#pragma once

#include <QLabel>
#include <QWidget>

namespace qc {

inline void label_for(QLabel* label, QWidget* control) {
  label->setBuddy(control);
  control->setAccessibleName(label->text());
}

}  // namespace qc
