#include "download/download_tab_widgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStyle>

#include "app/qt_text.h"

namespace qc {
namespace {

// The variables outlive every build of the window, so each observer must
// go with its widget.
template <class V>
void observe_while_alive(QObject* widget, SettingVar<V>& var, typename SettingVar<V>::Observer fn) {
  const int token = var.observe(std::move(fn));
  QObject::connect(widget, &QObject::destroyed, [&var, token] { var.unobserve(token); });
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

void bind_text(QLineEdit* entry, SettingVar<std::string>& var) {
  entry->setText(qs(var.get()));
  QObject::connect(entry, &QLineEdit::textEdited, [&var](const QString& text) { var.set(u8(text)); });
  observe_while_alive<std::string>(entry, var, [entry](const std::string& value) {
    const QString text = qs(value);
    if (entry->text() != text) entry->setText(text);
  });
}

void bind_slider(QSlider* slider, SettingVar<int>& var) {
  slider->setValue(var.get());
  QObject::connect(slider, &QSlider::valueChanged, [&var](int value) { var.set(value); });
  observe_while_alive<int>(slider, var, [slider](const int& value) { slider->setValue(value); });
}

void bind_value_label(QLabel* label, SettingVar<int>& var) {
  label->setText(QString::number(var.get()));
  observe_while_alive<int>(label, var, [label](const int& value) { label->setText(QString::number(value)); });
}

}  // namespace qc
