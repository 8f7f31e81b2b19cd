// The About window: fixed 450 x 350, centred on the main window by
// arithmetic (no clamping to the screen), not modal.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QSize>

namespace qc {

class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget* main_window);

  // Top-left corner for a dialog centred on a window at `pos` of `size`.
  static QPoint placement(QPoint pos, QSize size);
};

}  // namespace qc
