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
