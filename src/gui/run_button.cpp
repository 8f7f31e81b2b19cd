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

// Space between an icon and the label, as the style keeps it.
constexpr int kStyleIconGap = 4;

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

int RunButton::symbol_room() const {
  // The style's gap alone reads as too narrow beside the triangle's point:
  // the icon is wider than the symbol, by about a space, so that the symbol
  // and its label stand apart as two words do.
  return symbol_extent() + std::max(2, fontMetrics().horizontalAdvance(QLatin1Char(' ')) - 1);
}

QSize RunButton::size_for(const QString& text) const {
  const Split parts = split(text);
  QStyleOptionButton option;
  option.initFrom(this);
  option.features = autoDefault() ? QStyleOptionButton::AutoDefaultButton : QStyleOptionButton::None;
  // Measured as QPushButton measures its text, so that the button is as
  // tall as a plain button beside it with the same padding.
  QSize contents = fontMetrics().size(Qt::TextShowMnemonic, parts.label);
  if (parts.symbol != Symbol::none) {
    contents.rwidth() += symbol_room() + kStyleIconGap;
    contents.rheight() = std::max(contents.height(), symbol_extent());
  }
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
    const QSize room(symbol_room(), side);
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap(room * ratio);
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
    option.iconSize = room;
  }
  painter.drawControl(QStyle::CE_PushButton, option);
}

}  // namespace qc
