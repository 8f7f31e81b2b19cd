// Every message box and file dialog of the program, and every hand-over
// to the desktop's own programs, goes through this one interface, so widget tests can answer them with a
// script instead of blocking on a modal box.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace qc {

class DialogService {
 public:
  virtual ~DialogService() = default;

  virtual void information(QWidget* parent, const QString& title, const QString& message) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& message) = 0;
  virtual void error(QWidget* parent, const QString& title, const QString& message) = 0;
  // True when the user answered yes. Enter gives `enter_answer`: no for a
  // question whose yes destroys something.
  enum class Answer { yes, no };
  virtual bool ask(QWidget* parent, const QString& title, const QString& message, Answer enter_answer) = 0;
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& message) {
    return ask(parent, title, message, Answer::yes);
  }
  // A question whose two answers say what they do; true for `yes_text`.
  // Enter and Escape give `no_text`, the answer that loses nothing.
  virtual bool ask_choice(QWidget* parent, const QString& title, const QString& message,
                          const QString& yes_text, const QString& no_text) {
    (void)yes_text;
    (void)no_text;
    return ask(parent, title, message, Answer::no);
  }
  // A question with three answers, by their texts: 0, 1 or 2 for the one
  // chosen. Enter gives the first; Escape and closing the box the last,
  // which must be the answer that does nothing.
  virtual int ask_three(QWidget* parent, const QString& title, const QString& message, const QString& first,
                        const QString& second, const QString& third) = 0;
  // An error about a file or folder, with a button that copies its path.
  virtual void error_with_path(QWidget* parent, const QString& title, const QString& message,
                               const QString& path, const QString& copy_text) {
    (void)path;
    (void)copy_text;
    error(parent, title, message);
  }

  // Each returns the chosen path, or nothing when the dialog was cancelled.
  // `filter` uses Qt's syntax, e.g. "Text Files (*.txt)"; empty means none.
  virtual std::optional<QString> open_file(QWidget* parent, const QString& filter) = 0;
  virtual std::optional<QString> choose_directory(QWidget* parent) = 0;
  // `default_suffix` (without the dot) is added to a name typed without one.
  virtual std::optional<QString> save_file(QWidget* parent, const QString& initial_name,
                                           const QString& default_suffix, const QString& filter) = 0;

  // Opens a folder or a file with the desktop's handler for it (the file
  // manager, the video player); false when nothing took it.
  virtual bool open_external(const QString& path) = 0;
  // Shows `file` selected in its folder where the desktop can; else calls
  // `otherwise` (this one always does).
  virtual void show_in_folder(const QString& file, std::function<void()> otherwise) {
    (void)file;
    otherwise();
  }
};

// Hands `path` to the desktop; when it is gone or nothing takes it, says
// so in an error box that shows the path and can copy it.
void open_or_say_why(QWidget* parent, DialogService& dialogs, const QString& path);

// The real dialogs: QMessageBox and QFileDialog.
class QtDialogService final : public DialogService {
 public:
  void information(QWidget* parent, const QString& title, const QString& message) override;
  void warning(QWidget* parent, const QString& title, const QString& message) override;
  void error(QWidget* parent, const QString& title, const QString& message) override;
  bool ask(QWidget* parent, const QString& title, const QString& message, Answer enter_answer) override;
  bool ask_choice(QWidget* parent, const QString& title, const QString& message, const QString& yes_text,
                  const QString& no_text) override;
  int ask_three(QWidget* parent, const QString& title, const QString& message, const QString& first,
                const QString& second, const QString& third) override;
  void error_with_path(QWidget* parent, const QString& title, const QString& message, const QString& path,
                       const QString& copy_text) override;
  void show_in_folder(const QString& file, std::function<void()> otherwise) override;
  std::optional<QString> open_file(QWidget* parent, const QString& filter) override;
  std::optional<QString> choose_directory(QWidget* parent) override;
  std::optional<QString> save_file(QWidget* parent, const QString& initial_name,
                                   const QString& default_suffix, const QString& filter) override;
  bool open_external(const QString& path) override;
};

}  // namespace qc
