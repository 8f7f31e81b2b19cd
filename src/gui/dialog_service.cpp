/*
 * Implements the dialog interface with real Qt message boxes and file dialogs. Every message box
 * is shown modally through exec_centred, which centres it over the parent's window and centres it
 * again once the box's event loop has started. The questions with custom buttons read the answer
 * from clickedButton rather than from exec's return. The file dialogs turn a cancelled or empty
 * choice into nullopt. open_or_say_why combines open_external with error_with_path to report a
 * path that is missing or that no desktop handler takes.
 */
#include "gui/dialog_service.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "gui/desktop_notify.h"
#include "gui/qt_text.h"

namespace qc {

namespace {

// Centred over the parent's window frame. Placed again once the box's event
// loop runs: a window that was only just shown (the start-up warning) gets
// its final place from the window manager after the box was made.
int exec_centred(QMessageBox& box, QWidget* parent) {
  // Does nothing without a parent or while the parent's window is hidden, so the box keeps Qt's
  // own placement. adjustSize runs first so that frameGeometry already has the box's final size
  // when it is centred.
  const auto centre = [&box, parent] {
    if (parent == nullptr || !parent->window()->isVisible()) return;
    box.adjustSize();
    const QRect frame = parent->window()->frameGeometry();
    QRect rect = box.frameGeometry();
    rect.moveCenter(frame.center());
    box.move(rect.topLeft());
  };
  centre();
  // Fires only after exec has started the box's event loop, by which time the window manager has
  // placed a freshly shown parent. The box is the timer's context, so the call is dropped if the
  // box is gone.
  QTimer::singleShot(0, &box, centre);
  return box.exec();
}

// Returns exec's result, which is the StandardButton pressed. Passing NoButton for `enter` leaves
// Qt's own choice of default button.
int show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& message,
             QMessageBox::StandardButtons buttons,
             QMessageBox::StandardButton enter = QMessageBox::NoButton) {
  QMessageBox box(icon, title, message, buttons, parent);
  if (enter != QMessageBox::NoButton) box.setDefaultButton(enter);
  return exec_centred(box, parent);
}

}  // namespace

void QtDialogService::information(QWidget* parent, const QString& title, const QString& message) {
  show_box(parent, QMessageBox::Information, title, message, QMessageBox::Ok);
}

void QtDialogService::warning(QWidget* parent, const QString& title, const QString& message) {
  show_box(parent, QMessageBox::Warning, title, message, QMessageBox::Ok);
}

void QtDialogService::error(QWidget* parent, const QString& title, const QString& message) {
  show_box(parent, QMessageBox::Critical, title, message, QMessageBox::Ok);
}

bool QtDialogService::ask(QWidget* parent, const QString& title, const QString& message,
                          Answer enter_answer) {
  // Enter gives No only when Answer::no is asked for. Any result other than Yes counts as no,
  // including Escape and closing the box.
  return show_box(parent, QMessageBox::Question, title, message, QMessageBox::Yes | QMessageBox::No,
                  enter_answer == Answer::no ? QMessageBox::No : QMessageBox::Yes) == QMessageBox::Yes;
}

bool QtDialogService::ask_choice(QWidget* parent, const QString& title, const QString& message,
                                 const QString& yes_text, const QString& no_text) {
  QMessageBox box(QMessageBox::Question, title, message, QMessageBox::NoButton, parent);
  QPushButton* yes = box.addButton(yes_text, QMessageBox::DestructiveRole);
  QPushButton* no = box.addButton(no_text, QMessageBox::RejectRole);
  // No is both the default and the escape button, so Enter, Escape and closing the box all give
  // false. The answer comes from clickedButton because exec's return value is not a StandardButton
  // when the buttons are custom.
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  exec_centred(box, parent);
  return box.clickedButton() == yes;
}

int QtDialogService::ask_three(QWidget* parent, const QString& title, const QString& message,
                               const QString& first, const QString& second, const QString& third) {
  QMessageBox box(QMessageBox::Question, title, message, QMessageBox::NoButton, parent);
  QPushButton* one = box.addButton(first, QMessageBox::AcceptRole);
  QPushButton* two = box.addButton(second, QMessageBox::DestructiveRole);
  QPushButton* three = box.addButton(third, QMessageBox::RejectRole);
  box.setDefaultButton(one);
  box.setEscapeButton(three);
  exec_centred(box, parent);
  // Escape clicks `three`, so any outcome that is neither the first nor the second button counts
  // as 2.
  if (box.clickedButton() == one) return 0;
  return box.clickedButton() == two ? 1 : 2;
}

void QtDialogService::error_with_path(QWidget* parent, const QString& title, const QString& message,
                                      const QString& path, const QString& copy_text) {
  QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok, parent);
  QPushButton* copy = box.addButton(copy_text, QMessageBox::ActionRole);
  box.setDefaultButton(QMessageBox::Ok);
  exec_centred(box, parent);
  // Only the copy button puts the path on the clipboard; Ok or closing the box leaves the
  // clipboard untouched.
  if (box.clickedButton() == copy) QGuiApplication::clipboard()->setText(path);
}

std::optional<QString> QtDialogService::open_file(QWidget* parent, const QString& filter) {
  const QString path = QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
  // getOpenFileName returns an empty string on cancel, and that empty string becomes nullopt.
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
  // A dialog object is built instead of calling a static helper so that the default suffix can be
  // set. An accepted dialog with no selected file is also treated as cancelled.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

void open_or_say_why(QWidget* parent, DialogService& dialogs, const QString& path) {
  // The native-separator form is what the message shows and what the copy button copies. The
  // unconverted path is used for the existence check and for opening.
  const QString shown = QDir::toNativeSeparators(path);
  QString why;
  // A missing path is reported without trying to open it. Otherwise the message names the handler
  // that is lacking: a file manager for a folder, a player for anything else.
  if (!QFileInfo::exists(path)) {
    why = qs(Tf("open_gone", u8(shown)));
  } else if (!dialogs.open_external(path)) {
    why = qs(Tf(QFileInfo(path).isDir() ? "open_no_file_manager" : "open_no_player", u8(shown)));
  } else {
    return;
  }
  dialogs.error_with_path(parent, qT("error"), why, shown, qT("copy_path"));
}

void QtDialogService::show_in_folder(const QString& file, std::function<void()> otherwise) {
  // Qualified so that it calls the free function from desktop_notify.h rather than recursing into
  // this member of the same name.
  qc::show_in_folder(file, std::move(otherwise));
}

bool QtDialogService::open_external(const QString& path) {
  // The path is passed as a file URL; the result is whether the desktop accepted it.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace qc
