// The video tab: source folders, output settings, parameters, start/stop.
#pragma once

class QWidget;

namespace qc {

struct AppContext;

class VideoTab {
 public:
  explicit VideoTab(AppContext& ctx) : ctx_(ctx) {}

  // Builds the tab's widgets into `parent`, for the first build and for
  // every rebuild, from the application's current state.
  void setup_video_ui(QWidget* parent);

 private:
  AppContext& ctx_;
};

}  // namespace qc
