// Everything one time-lapse synthesis needs, as values: built by the video
// tab when Start is pressed and by the command line from its arguments.
// The job never reads the settings.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/limits.h"
#include "video/capture_time.h"
#include "video/frame_fit.h"
#include "video/frame_steps.h"
#include "video/output/music_fit.h"
#include "video/output/video_encoder.h"

namespace qc {

struct SynthesisRequest {
  // Source folders in the user's order, without repeats.
  std::vector<std::string> folders;
  // Their subfolders' images too (see scan_source_folders).
  bool recursive = false;
  std::string output_path;
  std::string music_path;  // empty: no music
  int fps = limits::kFps.initial;
  // The frames' width (a preset of limits::kResolutions); 0 keeps the first
  // image's size.
  int preset_width = 0;
  int crf = limits::kCrf.initial;
  bool deflicker = limits::kDefaultDeflicker;
  bool stabilize = limits::kDefaultStabilize;
  double crop_ratio = limits::kCrop.initial;
  // With stabilize: crop_ratio is replaced by the smallest crop that hides
  // every black edge, found by a pass over the frames before encoding.
  bool auto_crop = false;
  bool look_ahead = limits::kDefaultLookAhead;
  // With stabilize: every frame held to a reference frame instead of a
  // smoothed path, for a camera that never moves on purpose.
  bool fixed_camera = false;
  // What is done with images of another shape than the first.
  FrameFit fit = FrameFit::stretch;
  // strftime fields of the capture time drawn into each frame that has one;
  // empty: none.
  std::string stamp_format;
  // The capture-time window: whether the user asked for one, and the window
  // when its texts read as times. Asked for but absent: the job says so and
  // keeps every image.
  bool window_asked = false;
  std::optional<FilterWindow> window;
  // Where capture times come from, in order of trust; exif alone is the
  // window's own rule. The first time found serves the window, the order,
  // the per-day choice and the gaps.
  std::vector<TimeSource> time_from{TimeSource::exif};
  // How the front end names a list of sources to try, in the words of its
  // own option ("--time-from exif,name", or the tab's choice); empty: the
  // job names none.
  std::function<std::string(const std::vector<TimeSource>&)> time_from_advice;
  // A recording gives one frame per this many seconds of recording time.
  double every_seconds = 60;
  // Frames in capture-time order (date and time) instead of path order.
  bool order_by_time = false;
  // From each day that has frames, this many frames nearest `around`; 0
  // keeps every frame.
  int per_day = 0;
  TimeOfDay around{12, 0, 0};
  // Frames whose mean BT.601 luma (0-255) is below this are left out;
  // absent: none.
  std::optional<int> min_brightness;
  // The video's codec (and with it its container) and the encoder that
  // writes it.
  VideoCodec codec = VideoCodec::h264;
  EncoderChoice encoder = EncoderChoice::cpu;
  // How long a hardware encoder may hang in its test and mid-video (no
  // frame taken) before the CPU takes over; tests shorten them.
  std::chrono::milliseconds encoder_probe_limit{20000};
  std::chrono::milliseconds encoder_stall_limit{60000};
  // The video's length in seconds, instead of `fps`: the frame rate that
  // makes the kept frames last that long. Or `speedup`: the time the kept
  // frames span by their capture times, divided by it.
  std::optional<double> length_seconds;
  std::optional<double> speedup;
  MusicFit music_fit = MusicFit::fade;
  // Frames that repeat the picture before them left out.
  bool drop_duplicates = false;
  // Each frame the average of this many consecutive frames (1: none).
  int blend = 1;
  // A PNG drawn over each frame after the time stamp, `logo_size` % of the
  // frame's width, in a corner; empty: none.
  std::string logo_path;
  LogoCorner logo_at = LogoCorner::br;
  int logo_size = 10;
  // A partial render of the same request found beside the output is
  // continued after its last complete part instead of started over.
  bool resume = false;
  // Frames per part of the render; 0: segment_frames_for's default.
  long long segment_frames = 0;
  // Frames the user left out by hand (the paths the plan lists, or the same
  // files spelt otherwise): they make no frame, whatever else chose them.
  std::vector<std::string> left_out;
};

// The preset width of a resolution text: "Original" exactly gives 0, a
// text containing "4K", "1080p" or "720p" (tested in that order) that
// preset's width, any other text 0.
int preset_width_of(const std::string& resolution_text);

}  // namespace qc
