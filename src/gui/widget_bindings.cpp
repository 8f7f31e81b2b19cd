/*
 * Binds each widget to a settings variable in three steps: show the variable's current value, send
 * the widget's user-change signal to `var.set`, and register an observer that shows later changes.
 * `observe_while_alive` removes that observer when the widget or `owner` is destroyed. An `Echo`
 * flag, shared between the display lambda and the signal handler, keeps the widget's own change
 * signals from writing a displayed value back.
 */
#include "gui/widget_bindings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <cmath>
#include <memory>

#include "gui/qt_text.h"

namespace qc {
namespace {

template <class V, class Fn>
void observe_while_alive(const QObject* owner, QObject* widget, SettingVar<V>& var, Fn on_change) {
  // The token returned by `observe` is what `unobserve` needs, so the lambda keeps a copy.
  const int token = var.observe(std::move(on_change));
  auto unobserve = [&var, token] { var.unobserve(token); };
  // Either connection is dropped once its context object dies, so the first destruction of widget
  // or owner runs `unobserve`.
  QObject::connect(widget, &QObject::destroyed, owner, unobserve);
  QObject::connect(owner, &QObject::destroyed, widget, unobserve);
}

// Widgets that clamp or round a value (sliders, combo boxes) must not write
// the clamped value back while they are showing the variable's own value.
struct Echo {
  bool showing = false;
};

// A widget of whole values (a slider, a spin box) bound to `var`.
template <class Widget>
void bind_whole_value(const QObject* owner, Widget* widget, SettingVar<int>& var) {
  // Shared ownership keeps the flag alive for both lambdas, the observer copy and the connected
  // handler, whichever lives longer.
  auto echo = std::make_shared<Echo>();
  // `setValue` emits `valueChanged` synchronously. If the range is 0..10 and the variable holds
  // 15, the slider shows 10, but the emitted 10 is ignored and the variable keeps 15.
  auto show = [widget, echo](const int& v) {
    echo->showing = true;
    widget->setValue(v);
    echo->showing = false;
  };
  show(var.get());
  QObject::connect(widget, &Widget::valueChanged, owner, [&var, echo](int v) {
    if (!echo->showing) var.set(v);
  });
  observe_while_alive(owner, widget, var, show);
}

}  // namespace

// Rounds half away from zero: 0.125 gives 13 and -0.125 gives -13.
int to_hundredths(double v) { return static_cast<int>(std::lround(v * 100.0)); }

void bind_line_edit(const QObject* owner, QLineEdit* edit, SettingVar<std::string>& var) {
  edit->setText(qs(var.get()));
  // Only the user's edits write back; setting the text from the variable
  // would otherwise move the cursor of the field being typed in.
  QObject::connect(edit, &QLineEdit::textEdited, owner, [&var](const QString& t) { var.set(u8(t)); });
  observe_while_alive(owner, edit, var, [edit](const std::string& v) {
    // Resetting equal text would move the cursor while typing, so the text is set only when it
    // differs.
    if (edit->text() != qs(v)) edit->setText(qs(v));
  });
}

void bind_check_box(const QObject* owner, QCheckBox* box, SettingVar<bool>& var) {
  box->setChecked(var.get());
  QObject::connect(box, &QCheckBox::toggled, owner, [&var](bool on) { var.set(on); });
  observe_while_alive(owner, box, var, [box](const bool& v) { box->setChecked(v); });
}

void bind_slider(const QObject* owner, QSlider* slider, SettingVar<int>& var) {
  bind_whole_value(owner, slider, var);
}

void bind_spin_box(const QObject* owner, QSpinBox* spin, SettingVar<int>& var) {
  bind_whole_value(owner, spin, var);
}

void bind_choice_box(const QObject* owner, QComboBox* combo, SettingVar<std::string>& var) {
  auto echo = std::make_shared<Echo>();
  auto show = [combo, echo](const std::string& v) {
    echo->showing = true;
    // `findData` gives -1 for an unknown value, which clears the selection.
    combo->setCurrentIndex(combo->findData(qs(v)));
    echo->showing = false;
  };
  show(var.get());
  QObject::connect(combo, &QComboBox::currentIndexChanged, owner, [&var, combo, echo](int index) {
    // An index of -1, meaning no selection, never writes the variable.
    if (!echo->showing && index >= 0) var.set(u8(combo->itemData(index).toString()));
  });
  observe_while_alive(owner, combo, var, show);
}

void bind_hundredths_slider(const QObject* owner, QSlider* slider, SettingVar<double>& var) {
  auto echo = std::make_shared<Echo>();
  auto show = [slider, echo](const double& v) {
    echo->showing = true;
    slider->setValue(to_hundredths(v));
    echo->showing = false;
  };
  show(var.get());
  QObject::connect(slider, &QSlider::valueChanged, owner, [&var, echo](int v) {
    // Slider step 13 sets the variable to 0.13.
    if (!echo->showing) var.set(v / 100.0);
  });
  observe_while_alive(owner, slider, var, show);
}

void bind_value_label(const QObject* owner, QLabel* label, SettingVar<int>& var) {
  label->setText(QString::number(var.get()));
  observe_while_alive(owner, label, var, [label](const int& v) { label->setText(QString::number(v)); });
}

}  // namespace qc
