// A horizontal slider that shows its current value above the handle, the
// way the tab's three parameter sliders present themselves.
#pragma once

#include <QSlider>
#include <QWidget>
#include <functional>

class QLabel;

namespace qc {

class ValueSlider : public QWidget {
 public:
  // `format` turns the slider's position into the text shown above it.
  ValueSlider(int minimum, int maximum, std::function<QString(int)> format, QWidget* parent = nullptr);

  QSlider* slider() const { return slider_; }
  // The slider's whole steps stand for steps of `scale` (0.01 for the crop
  // ratio): assistive technology gets that value, as the screen shows it.
  // Set before the slider is first asked about.
  void set_value_scale(double scale);
  QString value_text() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class Track;
  void follow_handle();

  Track* track_;
  QSlider* slider_;
  QLabel* value_;
  std::function<QString(int)> format_;
};

}  // namespace qc
