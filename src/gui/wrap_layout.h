// A row of items side by side where the width allows, else one above the
// other: as narrow as its widest item, so that a narrow window stacks what a
// wide one lays side by side.
#pragma once

#include <QBoxLayout>
#include <algorithm>

namespace qc {

class WrapLayout : public QBoxLayout {
 public:
  WrapLayout() : QBoxLayout(QBoxLayout::LeftToRight) {}

  QSize minimumSize() const override {
    int widest = 0;
    for (int i = 0; i < count(); ++i) widest = std::max(widest, itemAt(i)->minimumSize().width());
    const QMargins m = contentsMargins();
    return {widest + m.left() + m.right(), QBoxLayout::minimumSize().height()};
  }

  void setGeometry(const QRect& r) override {
    const QMargins m = contentsMargins();
    int side_by_side = m.left() + m.right() + std::max(0, spacing()) * std::max(0, count() - 1);
    for (int i = 0; i < count(); ++i) side_by_side += itemAt(i)->minimumSize().width();
    const Direction wanted = r.width() >= side_by_side ? LeftToRight : TopToBottom;
    if (wanted != direction()) setDirection(wanted);
    QBoxLayout::setGeometry(r);
  }
};

}  // namespace qc
