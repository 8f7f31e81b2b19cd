#include "gui/wheel_scroller.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

namespace qc {

int wheel_units(int delta) { return static_cast<int>(-static_cast<double>(delta) / 120.0); }

WheelScroller::WheelScroller(std::function<QScrollArea*()> canvas, QObject* parent)
    : QObject(parent), canvas_(std::move(canvas)) {}

void WheelScroller::scroll(QScrollArea* canvas, int units) {
  if (canvas == nullptr || units == 0) return;
  auto* bar = canvas->verticalScrollBar();
  const int unit = canvas->viewport()->height() / 10;
  // The scroll bar clamps to its range, so a page shorter than the view
  // (range 0..0) never moves.
  bar->setValue(bar->value() + units * unit);
}

bool WheelScroller::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel || !watched->isWidgetType()) {
    return QObject::eventFilter(watched, event);
  }
  auto* wheel = static_cast<QWheelEvent*>(event);
  scroll(canvas_(), wheel_units(wheel->angleDelta().y()));
  // Handled here for every widget, so no slider, combo box or text panel
  // also changes under the pointer.
  return true;
}

}  // namespace qc
