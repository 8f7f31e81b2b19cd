// The application object: owns every setting, counter, list, flag and the
// handles of the widgets of the current build of the main window.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/ui_bridge.h"
#include "download/download_state.h"
#include "video/video_state.h"

class QMainWindow;
class QPlainTextEdit;
class QScrollArea;
class QTabWidget;
class QTranslator;
class QWidget;

namespace qc {

class DesktopNotifier;
class DialogService;
class DownloadEngine;
class DownloadTab;
class SynthesisJob;
class VideoTab;
class WheelScroller;

class ImageDownloaderApp {
 public:
  ImageDownloaderApp(QMainWindow* root, DialogService& dialogs, std::vector<std::string> missing_libs);
  ~ImageDownloaderApp();
  ImageDownloaderApp(const ImageDownloaderApp&) = delete;
  ImageDownloaderApp& operator=(const ImageDownloaderApp&) = delete;

  std::string current_lang() const;
  void switch_language(const std::string& code);
  void show_about();
  // The window within the screen it is on (the 900 x 950 of every build
  // can be taller than a screen at a large scale), and never narrower than
  // its page. The program calls it after the first build and after each
  // language switch from the menu.
  void fit_to_screen();
  // Folds the video tab's option groups, the least needed first, until the
  // page is no taller than the window: Start and the log in view.
  void fold_to_fit();
  // Asked before the window closes: while a job runs, the user says whether
  // to stop it and keep what it has done, or to keep working (false).
  bool may_close();
  // File menu: every setting of both tabs to a file the user picks, and
  // back from one.
  void save_settings_file();
  void open_settings_file();

  // Any thread.
  void log(const std::string& message) const { bridge_.log(message); }
  void post_to_ui(UiBridge::Closure closure) const { bridge_.post_to_ui(std::move(closure)); }
  // From now on posts are dropped: the window is gone.
  void close_ui() { ui_closed_->store(true); }
  // After the window has closed: lets transfers under way finish and be
  // saved, ends queued tasks without a request, and returns once the pool
  // of the current download run is empty. A synthesis is not waited for.
  void wait_for_transfers_on_exit();
  // After the window has closed: posts are dropped, a running time-lapse is
  // stopped as its stop button does, download transfers under way are
  // completed, and the time-lapse gets up to `video_limit` to finish its
  // playable video (an encoder can take some seconds to drain).
  void close_down(std::chrono::milliseconds video_limit);

  const UiBridge& bridge() const { return bridge_; }
  Settings& settings() { return settings_; }
  DownloadState& download_state() { return download_; }
  VideoState& video_state() { return video_; }
  DownloadEngine& download_job() { return *download_job_; }
  SynthesisJob& synthesis_job() { return *synthesis_job_; }
  DownloadTab& download_tab() { return *download_tab_; }
  VideoTab& video_tab() { return *video_tab_; }
  bool has_lib() const { return missing_libs_.empty(); }
  // What tells the desktop that a job has ended.
  DesktopNotifier& notifier() { return *notifier_; }

  // Handles of the current build.
  QMainWindow* root = nullptr;
  QScrollArea* canvas = nullptr;
  QWidget* main_frame = nullptr;
  QTabWidget* notebook = nullptr;
  QWidget* tab_download = nullptr;
  QWidget* tab_video = nullptr;
  QPlainTextEdit* log_text = nullptr;

 private:
  void setup_ui_complete();
  void setup_menu();
  void setup_main_ui();
  void _append_log(const std::string& line);
  void install_qt_translations();
  // The download tab's "Make a time-lapse of these": the folder becomes the
  // video tab's list, and the video tab comes to the front.
  void make_timelapse_of(const std::string& folder);
  // What the jobs are handed to reach the tabs: calls that run on the UI
  // thread, through the handles of whatever build is current then.
  DownloadView download_view();
  VideoView video_view();
  // The running jobs' progress in the window title; the title alone once
  // they have ended.
  void show_title_progress();
  void tell_job_end(const QString& title, const std::string& body);

  std::vector<std::string> missing_libs_;
  DialogService& dialogs_;
  Settings settings_;
  DownloadState download_;
  VideoState video_;
  // Posts go to this object, which lives on the UI thread for the whole
  // process; it is never deleted, since pool threads may still post while
  // the program shuts down.
  QObject* post_target_;
  std::shared_ptr<std::atomic<bool>> ui_closed_;
  UiBridge bridge_;
  // Both jobs live as long as this object, which lives until the process
  // ends: a worker never outlives the state it uses.
  std::unique_ptr<DownloadEngine> download_job_;
  std::unique_ptr<SynthesisJob> synthesis_job_;
  std::unique_ptr<DownloadTab> download_tab_;
  std::unique_ptr<VideoTab> video_tab_;
  WheelScroller* wheel_ = nullptr;
  QObject* close_guard_ = nullptr;
  bool folded_to_fit_ = false;
  QTranslator* qt_translator_ = nullptr;
  std::unique_ptr<DesktopNotifier> notifier_;
  std::int64_t dl_maximum_ = 0;
  std::optional<int> dl_percent_;
  std::optional<int> vid_percent_;
};

}  // namespace qc
