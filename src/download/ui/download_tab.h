// The download tab: its widgets, commands and the two updates a run posts.
#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/rate_meter.h"
#include "download/list_summary.h"
#include "gui/rate_label.h"
#include "gui/run_button.h"
#include "gui/run_state.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QObject;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;
class QWidget;

namespace qc {

class DialogService;
class DownloadEngine;
class UiBridge;
struct DownloadResult;
struct DownloadSettings;
struct DownloadState;

// What the download tab is handed: its own settings, state and job, and the
// window's ways to the UI thread and to dialogs. Everything here outlives
// every rebuild of the window.
struct DownloadTabContext {
  QMainWindow* root;
  DownloadSettings& settings;
  DownloadState& state;
  DownloadEngine& job;
  const UiBridge& bridge;
  DialogService& dialogs;
  // Hands a folder to the video tab ("Make a time-lapse of these").
  std::function<void(const std::string& folder)> make_timelapse;
};

class DownloadTab {
 public:
  explicit DownloadTab(DownloadTabContext ctx);
  ~DownloadTab();
  DownloadTab(const DownloadTab&) = delete;
  DownloadTab& operator=(const DownloadTab&) = delete;

  // Builds the tab's widgets into `parent`, for the first build and for
  // every rebuild, from the application's current state.
  void setup_download_ui(QWidget* parent);

  // Commands of the tab's buttons; UI thread.
  void select_dl_file();
  // A URL list made from a template (the "Make URL list..." dialog) becomes
  // the URL file.
  void make_dl_file();
  void select_dl_dir();
  void toggle_download();
  void reset_dl_stats();
  void retry_failed();
  void export_failed();
  // After a run: the folder it saved into, in the file manager or in the
  // video tab's list.
  void open_save_folder();
  void make_timelapse();

  // While a run goes on (not once it is stopping): what closing the window
  // would cut short, for the question asked before it closes.
  std::optional<std::string> close_question() const;

  // Posted by a run: the bar's maximum once its list is loaded, the
  // counters after every counted URL, and its result at its end (buttons
  // restored, then the completion box).
  void set_progress_max(long long maximum);
  void update_dl_ui();
  void finished(const DownloadResult& result);
  void reset_dl_buttons_state();

  // Handles of the current build; every rebuild replaces them.
  QPointer<RunButton> btn_dl_toggle;
  QPointer<QPushButton> btn_dl_reset;
  QPointer<QPushButton> btn_dl_export;
  QPointer<QPushButton> btn_dl_retry;
  QPointer<QPushButton> btn_dl_open;
  QPointer<QPushButton> btn_dl_timelapse;
  QPointer<QLineEdit> ed_dl_file;
  QPointer<QLineEdit> ed_dl_save_dir;
  QPointer<QLineEdit> ed_dl_timeout;
  QPointer<QProgressBar> dl_progress;
  QPointer<QLabel> lbl_dl_status;
  QPointer<QLabel> lbl_dl_stats;
  // Files per second, MB/s and time left while a run runs; hidden otherwise.
  QPointer<QLabel> lbl_dl_rate;
  QPointer<QSpinBox> spn_dl_retries;
  QPointer<QCheckBox> chk_dl_images_only;
  QPointer<QCheckBox> chk_dl_name_by_path;
  // How many URLs the list holds and how many of their files the save
  // folder has; counted on a worker thread whenever the URL file, the save
  // folder or the naming changes, and after each run.
  QPointer<QLabel> lbl_dl_summary;

 private:
  RunState run_state() const { return run_.state(); }

  QWidget* build_config_frame(QWidget* parent);
  QWidget* build_params_frame(QWidget* parent);
  QWidget* build_buttons_frame(QWidget* parent);
  QWidget* build_progress_frame(QWidget* parent);

  void show_stats_label();
  void show_bar(long long maximum, long long value);
  // Takes a reading of the live counts and shows the rate, or hides it.
  void refresh_rate();
  void set_run_buttons(RunState state);
  // Every input read at Start: the URL file is there, the timeout is a
  // number of seconds, the save folder is there and writable (or the user
  // had it created). Otherwise says why in a box, puts the focus on the
  // field and is false.
  bool inputs_ok();
  bool timeout_ok();
  bool ensure_save_folder();
  void refuse_at(QLineEdit* field, const std::string& message);
  void show_after_run_buttons();
  // The failed URLs, each once, without those whose file the save folder
  // has now.
  std::vector<std::string> urls_to_retry() const;
  // Starts a run's worker; false (with the buttons restored) when it can't.
  bool start_run(std::vector<std::string> custom_urls);

  // The summary: counted again a moment after the last change (typing
  // changes the path with every key), shown when the count comes back.
  struct SummaryLink;
  void schedule_summary();
  void count_summary();
  void show_summary();

  DownloadTabContext ctx_;
  // Context of every connection and binding of the tab's widgets, which
  // may outlive the tab inside the window.
  std::unique_ptr<QObject> scope_;
  // The bar's maximum as the latest run set it; a rebuild shows it again.
  std::optional<long long> bar_max_;
  // The status label has shown the counts: a rebuild shows them, not "ready".
  bool status_shown_ = false;
  RunTracker run_;
  // Controls whose values a run takes at its start: disabled while it runs,
  // so that a change applies to the next run.
  std::vector<QPointer<QWidget>> inputs_;
  // The folder of the run under way, as it was at its start.
  std::string run_folder_;
  // The folder the latest run that got its list saved into; empty before.
  std::string last_folder_;
  RateMeter files_rate_;
  RateMeter bytes_rate_;
  RateTicker ticker_;
  // Shared with the counting threads: where their results go, and which
  // count is the latest.
  std::shared_ptr<SummaryLink> summary_link_;
  QTimer* summary_delay_ = nullptr;  // owned by scope_
  std::optional<ListSummary> summary_;
  bool summary_counting_ = false;
  double summary_counted_at_ = 0.0;  // steady_seconds() of the latest count
  double summary_took_ = 0.0;        // seconds the latest count took
  std::vector<std::function<void()>> unobserve_;
};

}  // namespace qc
