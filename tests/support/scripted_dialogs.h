// A dialog service for widget tests: records every box and answers with
// the scripted values instead of blocking.
#pragma once

#include <QWidget>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "gui/dialog_service.h"

namespace qc::test {

struct ShownBox {
  std::string kind;  // "information", "warning", "error", "yes_no"
  QString title;
  QString message;
  // The box's parent was on screen when the box came up.
  bool over_visible_parent = false;
};

class ScriptedDialogs : public DialogService {
 public:
  std::vector<ShownBox> shown;
  std::deque<bool> yes_no_answers;                  // default: yes
  std::deque<int> three_answers;                    // default: 2, the one that does nothing
  std::deque<std::optional<QString>> file_answers;  // default: cancelled
  QString last_filter;
  QString last_initial_name;
  QString last_suffix;
  std::vector<QString> opened;  // paths handed to the desktop
  bool desktop_opens = true;    // what open_external answers
  QString copied_path;          // the path of the latest error_with_path

  void information(QWidget* p, const QString& t, const QString& m) override {
    record("information", p, t, m);
  }
  void warning(QWidget* p, const QString& t, const QString& m) override { record("warning", p, t, m); }
  void error(QWidget* p, const QString& t, const QString& m) override { record("error", p, t, m); }
  bool ask(QWidget* p, const QString& t, const QString& m, Answer enter_answer) override {
    record(enter_answer == Answer::no ? "yes_no, enter no" : "yes_no", p, t, m);
    if (yes_no_answers.empty()) return true;
    const bool a = yes_no_answers.front();
    yes_no_answers.pop_front();
    return a;
  }
  int ask_three(QWidget* p, const QString& t, const QString& m, const QString& first, const QString& second,
                const QString& third) override {
    record("three", p, t, m + "\n[" + first + "|" + second + "|" + third + "]");
    if (three_answers.empty()) return 2;
    const int a = three_answers.front();
    three_answers.pop_front();
    return a;
  }
  std::optional<QString> open_file(QWidget*, const QString& filter) override {
    last_filter = filter;
    return next_file();
  }
  std::optional<QString> choose_directory(QWidget*) override { return next_file(); }
  std::optional<QString> save_file(QWidget*, const QString& initial_name, const QString& suffix,
                                   const QString& filter) override {
    last_initial_name = initial_name;
    last_suffix = suffix;
    last_filter = filter;
    return next_file();
  }
  bool open_external(const QString& path) override {
    opened.push_back(path);
    return desktop_opens;
  }
  void error_with_path(QWidget* p, const QString& t, const QString& m, const QString& path,
                       const QString&) override {
    copied_path = path;
    record("error", p, t, m);
  }

 private:
  void record(const char* kind, QWidget* parent, const QString& title, const QString& message) {
    shown.push_back({kind, title, message, parent != nullptr && parent->isVisible()});
  }
  std::optional<QString> next_file() {
    // Swapped out of the queue: GCC 12 misreads a copy of the optional
    // here as reading an uninitialised string (-Wmaybe-uninitialized).
    std::optional<QString> a;
    if (!file_answers.empty()) {
      a.swap(file_answers.front());
      file_answers.pop_front();
    }
    return a;
  }
};

}  // namespace qc::test
