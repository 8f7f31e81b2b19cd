#include "gui/run_button.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

#include "gui/qt_text.h"

namespace qc {
namespace {

const QString kStartSymbol = QStringLiteral("▶");
const QString kStopSymbol = QStringLiteral("⏹");

// Space between the symbol and the label, as the style keeps it.
constexpr int kSymbolGap = 4;

}  // namespace

RunButton::RunButton(const char* start_key, const char* stop_key, int pad_x, int pad_y, QWidget* parent)
    : QPushButton(parent), start_key_(start_key), stop_key_(stop_key), pad_(2 * pad_x, 2 * pad_y) {
  show_state(RunState::idle);
}

RunButton::Split RunButton::split(const QString& text) {
  for (const auto& [symbol, kind] :
       {std::pair{kStartSymbol, Symbol::start}, std::pair{kStopSymbol, Symbol::stop}}) {
    if (text.startsWith(symbol)) return {kind, text.mid(symbol.size()).trimmed()};
  }
  return {Symbol::none, text};
}

void RunButton::show_state(RunState state) {
  const char* key = state == RunState::idle      ? start_key_
                    : state == RunState::running ? stop_key_
                                                 : "btn_stopping";
  setText(qT(key));
  setAccessibleName(split(text()).label);
  setEnabled(state != RunState::stopping);
}

int RunButton::symbol_extent() const {
  // A little smaller than the capital letters, like a text symbol.
  return std::max(6, fontMetrics().capHeight());
}

QSize RunButton::size_for(const QString& text) const {
  const Split parts = split(text);
  QStyleOptionButton option;
  option.initFrom(this);
  option.features = autoDefault() ? QStyleOptionButton::AutoDefaultButton : QStyleOptionButton::None;
  const QFontMetrics metrics = fontMetrics();
  QSize contents(metrics.horizontalAdvance(parts.label), metrics.height());
  if (parts.symbol != Symbol::none) contents.rwidth() += symbol_extent() + kSymbolGap;
  return style()->sizeFromContents(QStyle::CT_PushButton, &option, contents, this);
}

QSize RunButton::sizeHint() const {
  QSize largest;
  for (const char* key : {start_key_, stop_key_, "btn_stopping"})
    largest = largest.expandedTo(size_for(qT(key)));
  return largest + pad_;
}

QSize RunButton::minimumSizeHint() const { return sizeHint(); }

void RunButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  const Split parts = split(text());
  option.text = parts.label;
  if (parts.symbol != Symbol::none) {
    const int side = symbol_extent();
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
      QPainter shape(&pixmap);
      shape.setRenderHint(QPainter::Antialiasing);
      shape.setPen(Qt::NoPen);
      shape.setBrush(palette().color(QPalette::Active, QPalette::ButtonText));
      if (parts.symbol == Symbol::start) {
        QPainterPath triangle;
        triangle.moveTo(side * 0.1, 0);
        triangle.lineTo(side, side / 2.0);
        triangle.lineTo(side * 0.1, side);
        triangle.closeSubpath();
        shape.drawPath(triangle);
      } else {
        shape.drawRect(QRectF(side * 0.1, side * 0.1, side * 0.8, side * 0.8));
      }
    }
    option.icon = QIcon(pixmap);
    option.iconSize = QSize(side, side);
  }
  painter.drawControl(QStyle::CE_PushButton, option);
}

}  // namespace qc
