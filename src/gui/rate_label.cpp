/*
 * Builds the dimmed rate label and refreshes it through a half-second QTimer that belongs to a
 * given QObject.
 */
#include "gui/rate_label.h"

#include <QLabel>
#include <QTimer>
#include <chrono>

#include "gui/qt_text.h"

namespace qc {
namespace {

constexpr int kTickMs = 500;

}  // namespace

QLabel* make_rate_label(QWidget* parent, const char* object_name) {
  auto* label = new QLabel(parent);
  label->setObjectName(object_name);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor("gray"));
  label->setPalette(palette);
  QFont font = label->font();
  // Shrinks the font to 90% only when it has a point size. A pixel-sized font reports -1 and is
  // left as it is.
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 0.9);
  label->setFont(font);
  label->hide();
  return label;
}

void show_rate_text(QLabel* label, const std::string& text) {
  if (!label) return;
  label->setText(qs(text));
  label->setVisible(!text.empty());
}

double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The timer is parented to `owner`, and `tick` runs in the owner's context, so both end with the
// owner. The QPointer then turns start and stop into no-ops.
RateTicker::RateTicker(QObject* owner, std::function<void()> tick) : timer_(new QTimer(owner)) {
  timer_->setInterval(kTickMs);
  QObject::connect(timer_, &QTimer::timeout, owner, std::move(tick));
}

void RateTicker::start() {
  if (timer_) timer_->start();
}

void RateTicker::stop() {
  if (timer_) timer_->stop();
}

}  // namespace qc
