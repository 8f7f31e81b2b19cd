/*
 * Paints a label's text cut in the middle to fit whatever width its layout gives, and fixes a line
 * edit's width from a count of digit widths plus its text margins, style frame and Qt's inner
 * spacing.
 */
#include "download/ui/download_tab_widgets.h"

#include <QLineEdit>
#include <QPainter>
#include <QStyle>

namespace qc::dl_tab {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  // Elision measures the contents rect, so margins stay outside the width; the tooltip carries the
  // whole text only when something was actually cut.
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
  setToolTip(shown == text() ? QString() : text());
  style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                        foregroundRole());
}

void set_width_in_chars(QLineEdit* entry, int chars) {
  const QFontMetrics metrics(entry->font());
  const QMargins text = entry->textMargins();
  const int frame = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, entry);
  // Qt's line edit keeps 2 pixels between frame and text on each side.
  entry->setFixedWidth(metrics.horizontalAdvance(QLatin1Char('0')) * chars + text.left() + text.right() +
                       2 * frame + 2 * 2);
}

}  // namespace qc::dl_tab
