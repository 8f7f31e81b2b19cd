#include "download/download_tab_widgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStyle>

#include "app/qt_text.h"

namespace qc::dl_tab {
namespace {

// Rebuilds destroy the widgets while the variables live on, and tests
// destroy the application (its variables) while the window still holds the
// widgets: the observer goes with whichever of widget and scope dies first.
template <class V>
void observe_while_alive(QObject* scope, QObject* widget, SettingVar<V>& var,
                         typename SettingVar<V>::Observer fn) {
  const int token = var.observe(std::move(fn));
  auto unobserve = [&var, token] { var.unobserve(token); };
  QObject::connect(widget, &QObject::destroyed, scope, unobserve);
  QObject::connect(scope, &QObject::destroyed, widget, unobserve);
}

}  // namespace

void set_width_in_chars(QLineEdit* entry, int chars) {
  const QFontMetrics metrics(entry->font());
  const QMargins text = entry->textMargins();
  const int frame = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, entry);
  // Qt's line edit keeps 2 pixels between frame and text on each side.
  entry->setFixedWidth(metrics.horizontalAdvance(QLatin1Char('0')) * chars + text.left() + text.right() +
                       2 * frame + 2 * 2);
}

void bind_text(QObject* scope, QLineEdit* entry, SettingVar<std::string>& var) {
  entry->setText(qs(var.get()));
  QObject::connect(entry, &QLineEdit::textEdited, scope, [&var](const QString& text) { var.set(u8(text)); });
  observe_while_alive<std::string>(scope, entry, var, [entry](const std::string& value) {
    const QString text = qs(value);
    if (entry->text() != text) entry->setText(text);
  });
}

void bind_slider(QObject* scope, QSlider* slider, SettingVar<int>& var) {
  slider->setValue(var.get());
  QObject::connect(slider, &QSlider::valueChanged, scope, [&var](int value) { var.set(value); });
  observe_while_alive<int>(scope, slider, var, [slider](const int& value) { slider->setValue(value); });
}

void bind_value_label(QObject* scope, QLabel* label, SettingVar<int>& var) {
  label->setText(QString::number(var.get()));
  observe_while_alive<int>(scope, label, var,
                           [label](const int& value) { label->setText(QString::number(value)); });
}

}  // namespace qc::dl_tab
