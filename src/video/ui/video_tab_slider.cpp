#include "video/ui/video_tab_slider.h"

#include <QLabel>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

namespace qc {

// Exposes where the style draws the handle, so the value can sit over it.
class ValueSlider::Track : public QSlider {
 public:
  using QSlider::QSlider;
  QRect handle_rect() const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
  }
};

ValueSlider::ValueSlider(int minimum, int maximum, std::function<QString(int)> format, QWidget* parent)
    : QWidget(parent), format_(std::move(format)) {
  track_ = new Track(Qt::Horizontal, this);
  slider_ = track_;
  slider_->setRange(minimum, maximum);
  slider_->setSingleStep(1);
  slider_->setPageStep(1);
  value_ = new QLabel(this);
  value_->setAlignment(Qt::AlignCenter);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The value label is placed by hand over the handle; this keeps its row free.
  layout->addSpacing(value_->fontMetrics().height());
  layout->addWidget(slider_);

  connect(slider_, &QSlider::valueChanged, this, [this] { follow_handle(); });
  connect(slider_, &QSlider::rangeChanged, this, [this] { follow_handle(); });
  follow_handle();
}

QString ValueSlider::value_text() const { return value_->text(); }

void ValueSlider::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  follow_handle();
}

void ValueSlider::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  follow_handle();
}

void ValueSlider::follow_handle() {
  value_->setText(format_(slider_->value()));
  value_->adjustSize();
  const QRect handle = track_->handle_rect().translated(slider_->pos());
  int x = handle.center().x() - value_->width() / 2;
  x = std::clamp(x, 0, std::max(0, width() - value_->width()));
  value_->move(x, 0);
}

}  // namespace qc
