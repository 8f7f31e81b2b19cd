// Two-way bindings between the tabs' widgets and the settings variables.
// User edits set the variable at once; a change of the variable from code
// shows in the widget. The variables outlive every rebuild of the window, so
// a binding ends with whichever goes first, the widget or `owner` (an object
// that dies before the variables do, while the widgets may outlive them).
#pragma once

#include <string>

#include "base/setting_var.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QObject;
class QSlider;
class QSpinBox;

namespace qc {

void bind_line_edit(const QObject* owner, QLineEdit* edit, SettingVar<std::string>& var);
void bind_check_box(const QObject* owner, QCheckBox* box, SettingVar<bool>& var);
// The item data of the combo box's choices are the variable's values, so
// that their texts can follow the language.
void bind_choice_box(const QObject* owner, QComboBox* combo, SettingVar<std::string>& var);
void bind_slider(const QObject* owner, QSlider* slider, SettingVar<int>& var);
void bind_spin_box(const QObject* owner, QSpinBox* spin, SettingVar<int>& var);
// The slider's whole steps are hundredths of the variable.
int to_hundredths(double v);
void bind_hundredths_slider(const QObject* owner, QSlider* slider, SettingVar<double>& var);
void bind_value_label(const QObject* owner, QLabel* label, SettingVar<int>& var);

}  // namespace qc
