// The download tab: its widgets, commands and the two updates a run posts.
#pragma once

class QWidget;

namespace qc {

struct AppContext;

class DownloadTab {
 public:
  explicit DownloadTab(AppContext& ctx) : ctx_(ctx) {}

  // Builds the tab's widgets into `parent`, for the first build and for
  // every rebuild, from the application's current state.
  void setup_download_ui(QWidget* parent);

  // After the window has closed: lets transfers under way finish and be
  // saved, ends queued tasks without a request, and returns once the pool
  // of the current run is empty.
  void wait_for_transfers_on_exit();

 private:
  AppContext& ctx_;
};

}  // namespace qc
