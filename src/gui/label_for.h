// A label that names a control: Alt with the label's mnemonic moves to the
// control, and a screen reader names the control by the label's text rather
// than by the title of the group around it.
#pragma once

#include <QAbstractSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace qc {

inline void label_for(QLabel* label, QWidget* control) {
  label->setBuddy(control);
  control->setAccessibleName(label->text());
  // A spin box's text field takes the focus, and is named alike.
  if (qobject_cast<QAbstractSpinBox*>(control) != nullptr) {
    if (auto* text = control->findChild<QLineEdit*>()) text->setAccessibleName(label->text());
  }
}

}  // namespace qc
