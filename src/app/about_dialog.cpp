/*
 * Builds the About window: a fixed-size, non-modal top-level dialog that deletes itself once
 * closed. A vertical layout stacks the title, the version, a sunken rule, the info text and a grey
 * footer, each one a horizontally centred label parented to the dialog.
 */
#include "app/about_dialog.h"

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "base/version.h"
#include "gui/qt_text.h"

namespace qc {
namespace {

constexpr int kWidth = 450;
constexpr int kHeight = 350;

QLabel* centred_label(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return label;
}

}  // namespace

// Example: a window at (100, 50) of 900 x 950 gives (100 + 450 - 225, 50 + 475 - 175) = (325,
// 350).
QPoint AboutDialog::placement(QPoint pos, QSize size) {
  // Integer halving on non-negative sizes; the result may lie off-screen.
  return {pos.x() + size.width() / 2 - kWidth / 2, pos.y() + size.height() / 2 - kHeight / 2};
}

AboutDialog::AboutDialog(QWidget* main_window) : QDialog(main_window, Qt::Window) {
  // show_about makes a new dialog on each click, so each one frees itself when it closes.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(qT("about_title"));
  setFixedSize(kWidth, kHeight);
  move(placement(main_window->pos(), main_window->size()));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(0);

  QFont title_font("Helvetica", 18);
  title_font.setBold(true);
  layout->addWidget(centred_label(QStringLiteral("Quorvel Cam - Ultimate"), title_font, this));
  layout->addSpacing(5);
  layout->addWidget(
      centred_label(QStringLiteral("v") + QString::fromUtf8(kProgramVersion), QFont("Arial", 10), this));
  layout->addSpacing(10 + 10);
  auto* separator = new QFrame(this);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  layout->addWidget(separator);
  layout->addSpacing(10 + 5);
  auto* info = centred_label(qT("about_info"), QFont("Arial", 10), this);
  info->setObjectName("about_info");
  layout->addWidget(info);
  layout->addSpacing(5);
  // The stretch takes all the spare height, which keeps the footer at the dialog's bottom edge.
  layout->addStretch(1);
  auto* footer = centred_label(qT("copyright"), QFont("Arial", 8), this);
  footer->setObjectName("copyright");
  footer->setStyleSheet("color: gray;");
  layout->addWidget(footer);
}

}  // namespace qc
