// The video tab: source folders, output settings, parameters, start/stop.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/rate_meter.h"
#include "gui/rate_label.h"
#include "gui/run_button.h"
#include "gui/run_state.h"
#include "video/video_state.h"

class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QVBoxLayout;
class QWidget;

namespace qc {

class DialogService;
class FrameBrowser;
struct FrameBrowserState;
class SynthesisJob;
class UiBridge;
class ValueSlider;
struct VideoSettings;

// What the video tab is handed: its own settings, state and job, the
// components found missing at start-up, and the window's ways to the UI
// thread and to dialogs. Everything here outlives every rebuild.
struct VideoTabContext {
  QMainWindow* root;
  VideoSettings& settings;
  VideoState& state;
  SynthesisJob& job;
  const UiBridge& bridge;
  DialogService& dialogs;
  // Display names of the components found missing at start-up.
  const std::vector<std::string>& missing_libs;
};

class VideoTab {
 public:
  explicit VideoTab(VideoTabContext ctx);
  // Abandons a summary being worked out; its result is never shown.
  ~VideoTab();
  VideoTab(const VideoTab&) = delete;
  VideoTab& operator=(const VideoTab&) = delete;

  // Builds the tab's widgets into `parent`, for the first build and for
  // every rebuild, from the application's current state.
  void setup_video_ui(QWidget* parent);

  // Commands of the tab's buttons.
  void add_vid_folder();
  void remove_vid_folder();
  void clear_vid_folders();
  void select_vid_save();
  void select_audio_file();
  void select_logo_file();
  void toggle_video();
  // After a job: the video's folder in the file manager, the video in the
  // desktop's player.
  void open_video_folder();
  void play_video();
  // Adds `folder` to the list unless it is there already; false while a
  // job runs (the list is one of its inputs) or when it was there.
  // The same folder by another path is refused, and a folder that holds
  // images of the same names and sizes as a listed one is warned about.
  bool add_folder(const std::string& folder);
  // The list becomes `folder` alone (the download tab's "Make a time-lapse
  // of these"); false while a job runs.
  bool replace_folders(const std::string& folder);
  // Fills the list box from the folder list, with no row selected.
  void show_folders();

  // Works the summary out again after a short pause, on another thread, when
  // what it reads has changed since the last one (always with `force`: the
  // folders' contents may have changed).
  void schedule_summary(bool force = false);

  // While a job runs (not once it is stopping): what closing the window
  // would cut short, for the question asked before it closes.
  std::optional<std::string> close_question() const;

  // Updates a job posts; they reach the widgets of the current build.
  void set_progress_range(int maximum);
  void update_vid_status(int current, int total, int written);
  // The job's end: its completion or error box, then the button restored.
  void finished(const SynthesisResult& result);
  void reset_vid_button();

  // Handles of the current build.
  QPointer<QListWidget> lst_folders;
  QPointer<RunButton> btn_vid_toggle;
  QPointer<QProgressBar> vid_progress;
  QPointer<QLabel> lbl_vid_status;
  // Images per second and time left while a job runs; hidden otherwise.
  QPointer<QLabel> lbl_vid_rate;
  QPointer<ValueSlider> sld_fps;
  QPointer<ValueSlider> sld_quality;
  QPointer<ValueSlider> sld_crop;
  QPointer<QLineEdit> ed_save_path;
  QPointer<QLineEdit> ed_audio_path;
  QPointer<QLineEdit> ed_filter_start;
  QPointer<QLineEdit> ed_filter_end;
  QPointer<QComboBox> cmb_time_from;
  QPointer<QComboBox> cmb_fit;
  QPointer<QSpinBox> spn_per_day;
  QPointer<QLineEdit> ed_around;
  QPointer<QSpinBox> spn_min_brightness;
  QPointer<QLineEdit> ed_stamp_format;
  // The output: what sets the length and its two fields, the codec, the
  // encoder, the music's fit, blending and the logo.
  QPointer<QComboBox> cmb_length_mode;
  QPointer<QLineEdit> ed_length;
  QPointer<QLineEdit> ed_speedup;
  QPointer<QComboBox> cmb_codec;
  QPointer<QComboBox> cmb_encoder;
  QPointer<QComboBox> cmb_music_fit;
  QPointer<QSpinBox> spn_blend;
  QPointer<QLineEdit> ed_logo_path;
  QPointer<QComboBox> cmb_logo_at;
  QPointer<QSpinBox> spn_logo_size;
  QPointer<QPushButton> btn_open_folder;
  QPointer<QPushButton> btn_play;
  // What a run would make of the folders and options: the text, and small
  // pictures of the first and last frame.
  QPointer<QLabel> lbl_summary;
  QPointer<QLabel> lbl_first_frame;
  QPointer<QLabel> lbl_last_frame;
  // The frames of the plan, to look at and leave out by hand.
  QPointer<FrameBrowser> frame_browser;

 private:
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

  // The blocks of the tab, top to bottom, each into `page`.
  void build_source_frame(QVBoxLayout* page, QWidget* parent);
  void build_output_frame(QVBoxLayout* page, QWidget* parent);
  void build_delivery_rows(QVBoxLayout* output, QWidget* parent);
  // The filter and long-term frames side by side, each into `line`.
  void build_capture_frames(QVBoxLayout* page, QWidget* parent);
  void build_filter_frame(QBoxLayout* line, QWidget* parent);
  void build_long_term_frame(QBoxLayout* line, QWidget* parent);
  void build_params_frame(QVBoxLayout* page, QWidget* parent);
  void build_action_row(QVBoxLayout* page, QWidget* parent);

  // The summary below the folder list; video_tab_summary.cpp.
  struct Summary;
  void build_summary_row(QVBoxLayout* frame, QWidget* parent);
  // Every control of the build asks for a new summary when its value changes.
  void watch_inputs(QWidget* parent);
  void start_summary();
  void show_summary();

  RunState run_state() const { return run_.state(); }
  // The checks of a start after the required fields: the time window, the
  // output's folder, images in the folders, and a video already there.
  // Each failure is said in a box with the focus put on its field.
  bool inputs_ok();
  // The output path: a file name ending in .mp4 (added when it has no
  // ending), not the music, in a folder that is there (or that the user had
  // created) and writable.
  bool output_ok();
  // The length or speed-up in their mode, and the logo file.
  bool delivery_ok();
  void refuse_at(QWidget* field, const std::string& message);
  void start_job();
  void show_button_state();
  // Enables each input that depends on another one when that one asks for
  // it and no job runs.
  void show_dependents();
  void show_progress();
  // Takes a reading of the job's live count and shows the rate, or hides it.
  void refresh_rate();

  VideoTabContext ctx_;
  // Context of every connection from the tab's widgets into the tab and the
  // settings: the widgets belong to the window, which may outlive both.
  std::unique_ptr<QObject> life_ = std::make_unique<QObject>();
  RunTracker run_;
  // Controls whose values a job takes at its start: disabled while it runs.
  std::vector<QPointer<QWidget>> inputs_;
  // Inputs that mean something only when another input is set (the fixed
  // camera with the stabilizer, ...): each with its condition.
  struct Dependent {
    QPointer<QWidget> widget;
    std::function<bool()> wanted;
  };
  std::vector<Dependent> dependents_;
  // The job under way (or the last one) was to merge music.
  bool job_has_music_ = false;
  // The video the latest job wrote; empty before.
  std::string last_video_;
  Shown shown_;
  RateMeter rate_;
  RateTicker ticker_;
  // Made by the first build (a shared_ptr, as the type is complete only in
  // video_tab_summary.cpp); never shared.
  std::shared_ptr<Summary> summary_;
  // The frames left out by hand and the browser's place, across rebuilds.
  std::shared_ptr<FrameBrowserState> browser_state_;
};

}  // namespace qc
