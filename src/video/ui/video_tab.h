// The video tab: source folders, output settings, parameters, start/stop.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

#include "base/rate_meter.h"
#include "gui/rate_label.h"
#include "video/video_state.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QWidget;

namespace qc {

struct AppContext;
class ValueSlider;

class VideoTab {
 public:
  explicit VideoTab(AppContext& ctx);

  // Builds the tab's widgets into `parent`, for the first build and for
  // every rebuild, from the application's current state.
  void setup_video_ui(QWidget* parent);

  // Commands of the tab's buttons.
  void add_vid_folder();
  void remove_vid_folder();
  void clear_vid_folders();
  void select_vid_save();
  void select_audio_file();
  void toggle_video();

  // Updates a job posts; they reach the widgets of the current build.
  void set_progress_range(int maximum);
  void update_vid_status(int current, int total, int written);
  // The job's end: its completion or error box, then the button restored.
  void finished(const SynthesisResult& result);
  void reset_vid_button();

  // Handles of the current build.
  QPointer<QListWidget> lst_folders;
  QPointer<QPushButton> btn_vid_toggle;
  QPointer<QProgressBar> vid_progress;
  QPointer<QLabel> lbl_vid_status;
  // Images per second and time left while a job runs; hidden otherwise.
  QPointer<QLabel> lbl_vid_rate;
  QPointer<ValueSlider> sld_fps;
  QPointer<ValueSlider> sld_quality;
  QPointer<ValueSlider> sld_crop;

 private:
  // What the start/stop button offers. Kept on the UI thread and changed
  // only by the button and by the job's posted restoration, so a rebuild
  // shows the same state as the button it replaces, also while a stopped
  // job's worker is still finishing.
  enum class ButtonState { start, running, stopping };

  // What the bar and the status label show: set by the job's posts and its
  // result, and shown again by every rebuild, so a new build agrees with
  // the job instead of starting over at "waiting".
  struct Shown {
    int maximum = 100;
    int value = 0;
    struct Status {
      int current, total, written;
    };
    std::optional<Status> status;  // absent: the waiting text
  };

  void start_job();
  void show_button_state();
  void show_progress();
  // Takes a reading of the job's live count and shows the rate, or hides it.
  void refresh_rate();

  AppContext& ctx_;
  // Context of every connection from the tab's widgets into the tab and the
  // settings: the widgets belong to the window, which may outlive both.
  std::unique_ptr<QObject> life_ = std::make_unique<QObject>();
  ButtonState button_state_ = ButtonState::start;
  Shown shown_;
  RateMeter rate_;
  RateTicker ticker_;
};

}  // namespace qc
