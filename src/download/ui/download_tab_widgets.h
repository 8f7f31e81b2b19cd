// Small widget helpers of the download tab: buttons with inner padding,
// entries sized in characters.
#pragma once

#include <QPushButton>
#include <string>

#include "base/setting_var.h"

class QLabel;
class QLineEdit;
class QSlider;

namespace qc::dl_tab {

// A push button whose requested size grows by a fixed padding on each side,
// whatever its text, so it keeps its padding when the text changes.
class PaddedButton : public QPushButton {
 public:
  PaddedButton(const QString& text, int pad_x, int pad_y, QWidget* parent = nullptr)
      : QPushButton(text, parent), pad_(2 * pad_x, 2 * pad_y) {}
  QSize sizeHint() const override { return QPushButton::sizeHint() + pad_; }
  QSize minimumSizeHint() const override { return QPushButton::minimumSizeHint() + pad_; }

 private:
  QSize pad_;
};

// Fixes the entry's width to `chars` digit widths of its font.
void set_width_in_chars(QLineEdit* entry, int chars);

}  // namespace qc::dl_tab
