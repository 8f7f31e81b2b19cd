// Turns every mouse-wheel event of the application, in any of its windows,
// into a vertical scroll of the main page.
#pragma once

#include <QObject>
#include <functional>

class QScrollArea;

namespace qc {

// Units to scroll for a wheel delta in 120ths of a notch: minus the delta
// divided by 120, cut toward zero. Deltas are not accumulated.
int wheel_units(int delta);

class WheelScroller : public QObject {
  Q_OBJECT
 public:
  // `canvas` is asked for on every event, since rebuilds replace it.
  explicit WheelScroller(std::function<QScrollArea*()> canvas, QObject* parent = nullptr);

  // Scrolls the canvas by `units` tenths of its visible height, staying
  // inside the page.
  static void scroll(QScrollArea* canvas, int units);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<QScrollArea*()> canvas_;
};

}  // namespace qc
