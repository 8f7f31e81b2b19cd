#include "gui/dialog_service.h"

#include <QFileDialog>
#include <QMessageBox>

namespace qc {

void QtDialogService::information(QWidget* parent, const QString& title, const QString& message) {
  QMessageBox::information(parent, title, message);
}

void QtDialogService::warning(QWidget* parent, const QString& title, const QString& message) {
  QMessageBox::warning(parent, title, message);
}

void QtDialogService::error(QWidget* parent, const QString& title, const QString& message) {
  QMessageBox::critical(parent, title, message);
}

bool QtDialogService::ask_yes_no(QWidget* parent, const QString& title, const QString& message) {
  return QMessageBox::question(parent, title, message, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

std::optional<QString> QtDialogService::open_file(QWidget* parent, const QString& filter) {
  const QString path = QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

std::optional<QString> QtDialogService::choose_directory(QWidget* parent) {
  const QString path = QFileDialog::getExistingDirectory(parent);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

std::optional<QString> QtDialogService::save_file(QWidget* parent, const QString& initial_name,
                                                  const QString& default_suffix, const QString& filter) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(default_suffix);
  dialog.selectFile(initial_name);
  if (!filter.isEmpty()) dialog.setNameFilter(filter);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

}  // namespace qc
