/*
 * Keeps which group boxes are folded in a single comma-separated setting, keyed by each box's
 * object name. FoldBox reads and rewrites that string through is_folded and with_fold on every
 * query and change, so the setting is its only fold state. show_state then brings the button's
 * check, arrow, accessible text and the contents' visibility in line with the setting. The
 * button's toggled signal drives set_folded, and show_state blocks that signal while it sets the
 * check, which prevents a loop.
 */
#include "gui/fold_box.h"

#include <QToolButton>
#include <QVBoxLayout>
#include <sstream>

#include "base/setting_var.h"
#include "gui/qt_text.h"

namespace qc {

bool is_folded(const std::string& folds, const std::string& key) {
  // Wrapping both strings in commas matches whole keys only. With folds "log,start", the key "log"
  // is found but "lo" is not, and an empty folds string never matches a non-empty key.
  return ("," + folds + ",").find("," + key + ",") != std::string::npos;
}

std::string with_fold(const std::string& folds, const std::string& key, bool folded) {
  std::string out;
  std::istringstream in(folds);
  // Rebuilds the list without empty entries and without `key`, then appends the key when folded,
  // so a key appears at most once. For example, with_fold("a,,b", "a", true) gives "b,a".
  for (std::string k; std::getline(in, k, ',');) {
    if (k.empty() || k == key) continue;
    out += (out.empty() ? "" : ",") + k;
  }
  if (folded) out += (out.empty() ? "" : ",") + key;
  return out;
}

FoldBox::FoldBox(const QString& title, const char* key, SettingVar<std::string>& folds, QWidget* parent)
    : QGroupBox(parent), folds_(folds) {
  setObjectName(key);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 0, 4, 2);
  outer->setSpacing(0);
  button_ = new QToolButton(this);
  button_->setObjectName(QString::fromUtf8(key) + "_fold");
  button_->setText(title);
  button_->setAccessibleName(title);
  button_->setCheckable(true);
  button_->setAutoRaise(true);
  button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // Reached by Tab; Space or Enter folds and unfolds.
  button_->setFocusPolicy(Qt::StrongFocus);
  outer->addWidget(button_, 0, Qt::AlignLeft);
  contents_ = new QWidget(this);
  contents_layout_ = new QVBoxLayout(contents_);
  contents_layout_->setContentsMargins(6, 0, 6, 4);
  contents_layout_->setSpacing(0);
  outer->addWidget(contents_, 1);
  QObject::connect(button_, &QToolButton::toggled, this, [this](bool open) { set_folded(!open); });
  show_state();
}

bool FoldBox::folded() const { return is_folded(folds_.get(), objectName().toStdString()); }

void FoldBox::set_folded(bool folded) {
  folds_.set(with_fold(folds_.get(), objectName().toStdString(), folded));
  show_state();
}

void FoldBox::reveal(QWidget* w) {
  for (QWidget* p = w; p != nullptr; p = p->parentWidget()) {
    // Walks from `w` itself up to the top-level widget and unfolds every folded FoldBox on the
    // way, innermost first.
    if (auto* box = dynamic_cast<FoldBox*>(p); box != nullptr && box->folded()) box->set_folded(false);
  }
}

bool FoldBox::is_fold_button(const QWidget* w) {
  // True only for a widget whose direct parent is a FoldBox and which is that box's own button.
  const auto* box = dynamic_cast<const FoldBox*>(w->parentWidget());
  return box != nullptr && box->button() == w;
}

void FoldBox::show_state() {
  const bool open = !folded();
  const QSignalBlocker quiet(button_);
  button_->setChecked(open);
  button_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  // Read after the name, and told when it changes.
  button_->setAccessibleDescription(qT(open ? "fold_open" : "fold_closed"));
  contents_->setVisible(open);
  // The page's height follows at once, also while the tab is hidden (a tab
  // widget is as high as its highest page).
  for (QWidget* w = this; w != nullptr && !w->isWindow(); w = w->parentWidget()) w->updateGeometry();
}

}  // namespace qc
