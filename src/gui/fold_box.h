// A group box that folds: its title becomes a disclosure button at its top,
// and folded only that button shows. A low window folds the groups it can
// do without to keep Start and the log in view.
#pragma once

#include <QGroupBox>
#include <QString>
#include <string>

class QToolButton;
class QVBoxLayout;

namespace qc {

template <class V>
class SettingVar;

// The folded groups, by key, in a comma list: `folds` of the settings.
bool is_folded(const std::string& folds, const std::string& key);
std::string with_fold(const std::string& folds, const std::string& key, bool folded);

class FoldBox : public QGroupBox {
  Q_OBJECT

 public:
  // `key` names the group (its object name) in `folds`; `title` is shown on
  // the button and names it for a screen reader.
  FoldBox(const QString& title, const char* key, SettingVar<std::string>& folds, QWidget* parent);

  // The layout the group's rows go in.
  QVBoxLayout* contents_layout() const { return contents_layout_; }
  QToolButton* button() const { return button_; }
  bool folded() const;
  // Unfolds every group around `w`, so that it can take the focus.
  static void reveal(QWidget* w);
  // True for the disclosure button of a group: no input of a job.
  static bool is_fold_button(const QWidget* w);
  void set_folded(bool folded);

 private:
  void show_state();

  SettingVar<std::string>& folds_;
  QToolButton* button_;
  QWidget* contents_;
  QVBoxLayout* contents_layout_;
};

}  // namespace qc
