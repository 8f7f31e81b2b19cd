#include <optional>

#include "app/catalogue/catalogue.h"
#include "app/state/settings.h"
#include "cli/commands.h"
#include "video/synthesis_job.h"
#include "video/video_state.h"

namespace qc::cli {
namespace {

// The whole number that `filled` holds where `text` (one "{}" mark) has its
// mark; absent when `filled` does not follow `text`.
std::optional<long long> number_in(const std::string& text, const std::string& filled) {
  const auto mark = text.find("{}");
  if (mark == std::string::npos) return std::nullopt;
  const std::string head = text.substr(0, mark), tail = text.substr(mark + 2);
  if (filled.size() < head.size() + tail.size() || !filled.starts_with(head) || !filled.ends_with(tail)) {
    return std::nullopt;
  }
  const std::string digits = filled.substr(head.size(), filled.size() - head.size() - tail.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(digits);
}

}  // namespace

int run_timelapse_command(const TimelapseArgs& args, Session& session) {
  const UiBridge& ui = session.ui();
  Console& console = session.console();
  Settings settings;
  settings.vid_save_path.set(args.output);
  settings.vid_audio_path.set(args.music);
  settings.vid_fps.set(args.fps);
  settings.vid_resolution.set(args.resolution);
  settings.vid_quality.set(args.crf);
  settings.vid_deflicker.set(args.deflicker);
  settings.vid_stabilize.set(args.stabilize);
  settings.vid_crop_ratio.set(args.crop);
  settings.filter_enable.set(args.window_start.has_value());
  if (args.window_start && args.window_end) {
    settings.filter_start.set(*args.window_start);
    settings.filter_end.set(*args.window_end);
  }

  VideoState state;
  for (const auto& folder : args.folders) state.vid_source_folders.append(folder);

  bool failed = false;
  std::optional<long long> frames;
  VideoView view;
  view.set_progress_range = [&](int maximum) { console.start_progress(maximum); };
  view.update_vid_status = [&](int current, int total, int written) {
    console.update_progress(current, Tf("vid_status", current, total, written));
  };
  view.reset_vid_button = [&] { console.clear_progress(); };
  // The completion box carries the count of frames written.
  view.show_info = [&](const std::string&, const std::string& message) {
    frames = number_in(T("op_done_msg"), message).value_or(0);
  };
  view.show_error = [&](const std::string&, const std::string&) { failed = true; };

  SynthesisJob job(settings, state, ui, view);
  state.is_vid_running.store(true);
  state.vid_worker_active.store(true);
  StopHandlerScope stop_scope(session, [&] {
    // The window's stop button: the frames so far become the video.
    state.is_vid_running.store(false);
    ui.log(T("req_stop_vid"));
  });
  session.run_job([&] { job.run_video_synthesis(); });

  if (frames) print_summary(Tf("op_done", *frames, args.output));
  if (failed) return kExitJobFailed;
  if (const int stopped = session.stop_status(); stopped != 0) return stopped;
  // No image found: the job ends without a video, which a script must hear of.
  if (!frames) return kExitJobFailed;
  return kExitDone;
}

}  // namespace qc::cli
