// Small widget helpers of the download tab: buttons with inner padding,
// entries sized in characters.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <string>

class QLineEdit;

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

// A one-line label that never widens its layout: a text longer than its
// width is shown cut in the middle with "…", whole in its tooltip.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Fixes the entry's width to `chars` digit widths of its font.
void set_width_in_chars(QLineEdit* entry, int chars);

}  // namespace qc::dl_tab
