// The small label beside a tab's status that shows a running job's rate and
// time left, and the timer that keeps it current between the job's posts.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <string>

class QLabel;
class QTimer;
class QWidget;

namespace qc {

// A grey label, a little smaller than the status beside it, hidden until it
// has something to say.
QLabel* make_rate_label(QWidget* parent, const char* object_name);
// Shows `text`, or hides the label when it is empty (nothing to estimate).
void show_rate_text(QLabel* label, const std::string& text);

// Seconds on a steady clock, for RateMeter readings.
double steady_seconds();

// Calls `tick` twice a second while running; owned by a tab, so it outlives
// every rebuild of the tab's widgets.
class RateTicker {
 public:
  RateTicker(QObject* owner, std::function<void()> tick);
  void start();
  void stop();

 private:
  QPointer<QTimer> timer_;
};

}  // namespace qc
