// The application object with its window under the offscreen platform, and
// the event-loop waits the widget tests use instead of fixed sleeps.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/image_downloader_app.h"
#include "support/scripted_dialogs.h"

namespace qc::test {

// Runs the event loop until `done` holds; false once `ms` have passed.
inline bool spin_until(const std::function<bool()>& done, int ms = 10000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Lets the posts already queued run.
inline void drain() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

struct AppFixture {
  QMainWindow root;
  ScriptedDialogs dialogs;
  std::unique_ptr<ImageDownloaderApp> app;

  explicit AppFixture(std::vector<std::string> missing = {}) {
    app = std::make_unique<ImageDownloaderApp>(&root, dialogs, std::move(missing));
    root.show();
  }
  ~AppFixture() { app.reset(); }
  AppFixture(const AppFixture&) = delete;
  AppFixture& operator=(const AppFixture&) = delete;

  QStringList log_lines() const { return app->log_text->toPlainText().split('\n', Qt::SkipEmptyParts); }
};

}  // namespace qc::test
