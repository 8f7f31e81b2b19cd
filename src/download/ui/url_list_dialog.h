// "Make URL list…": a URL template and an optional time range turned into
// a URL list file for the download tab. The dialog shows the count and the
// first and last URLs (or what is wrong) as the user types, and writes the
// file only when asked.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "download/url_template.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace qc {

class DialogService;

class UrlListDialog : public QDialog {
  Q_OBJECT
 public:
  UrlListDialog(QWidget* parent, DialogService& dialogs);

  // The list file written, once the dialog was accepted.
  const QString& written_file() const { return written_; }

  // The dialog's fields, for tests and for a tab that wants to prefill them.
  QLineEdit* template_edit() const { return template_; }
  QLineEdit* from_edit() const { return from_; }
  QLineEdit* to_edit() const { return to_; }
  QLineEdit* every_edit() const { return every_; }
  QPushButton* save_button() const { return save_; }

 private:
  void refresh();
  void save_list();

  DialogService& dialogs_;
  QLineEdit* template_ = nullptr;
  QLineEdit* from_ = nullptr;
  QLineEdit* to_ = nullptr;
  QLineEdit* every_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* first_ = nullptr;
  QLabel* last_ = nullptr;
  QLabel* problem_ = nullptr;
  QPushButton* save_ = nullptr;
  std::optional<UrlTemplate> current_;
  QString written_;
};

// Shows the dialog (modal) over `parent`. True when the user wrote a list;
// `url_file_out` is then its path, for the tab's URL file field.
bool make_url_list(QWidget* parent, DialogService& dialogs, std::string& url_file_out);

}  // namespace qc
