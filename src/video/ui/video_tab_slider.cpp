#include "video/ui/video_tab_slider.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <cmath>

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

namespace {

// The property a slider carries when its whole steps stand for a real value
// (the crop ratio's hundredths): what the value's scale is.
constexpr char kScaleProperty[] = "qc_value_scale";

// A slider as a screen reader should read it: the value the user sees
// (0.05), not the whole step behind it (5).
class ScaledSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ScaledSliderAccessible(QSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return QString::number(currentValue().toDouble(), 'f', 2);
    return QAccessibleWidget::text(t);
  }
  QVariant currentValue() const override { return slider()->value() * scale(); }
  void setCurrentValue(const QVariant& value) override {
    slider()->setValue(static_cast<int>(std::lround(value.toDouble() / scale())));
  }
  QVariant maximumValue() const override { return slider()->maximum() * scale(); }
  QVariant minimumValue() const override { return slider()->minimum() * scale(); }
  QVariant minimumStepSize() const override { return slider()->singleStep() * scale(); }

 private:
  QSlider* slider() const { return static_cast<QSlider*>(object()); }
  double scale() const { return object()->property(kScaleProperty).toDouble(); }
};

QAccessibleInterface* scaled_slider_factory(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String("QSlider") || object == nullptr ||
      !object->property(kScaleProperty).isValid())
    return nullptr;
  return new ScaledSliderAccessible(static_cast<QSlider*>(object));
}

}  // namespace

void ValueSlider::set_value_scale(double scale) {
  static const bool installed = [] {
    QAccessible::installFactory(scaled_slider_factory);
    return true;
  }();
  (void)installed;
  slider_->setProperty(kScaleProperty, scale);
}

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
