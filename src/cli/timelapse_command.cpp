#include "base/catalogue.h"
#include "base/settings.h"
#include "cli/commands.h"
#include "video/synthesis_job.h"
#include "video/synthesis_report.h"
#include "video/video_state.h"

namespace qc::cli {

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
  settings.vid_look_ahead.set(args.look_ahead);
  settings.vid_fixed_camera.set(args.fixed_camera);
  settings.vid_fit.set(args.fit);
  settings.filter_enable.set(args.window_start.has_value());
  if (args.window_start && args.window_end) {
    settings.filter_start.set(*args.window_start);
    settings.filter_end.set(*args.window_end);
  }

  VideoState state;
  for (const auto& folder : args.folders) state.vid_source_folders.append(folder);

  SynthesisResult result;
  VideoView view;
  view.set_progress_range = [&](int maximum) { console.start_progress(maximum); };
  view.update_vid_status = [&](int current, int total, int written) {
    console.update_progress(current, Tf("vid_status", current, total, written));
  };
  view.finished = [&](const SynthesisResult& r) {
    console.clear_progress();
    result = r;
  };

  SynthesisJob job(settings, state, ui, view);
  session.run_job(job, [&] {
    // The window's stop button: the frames so far become the video.
    job.request_stop();
    ui.log(T("req_stop_vid"));
  });

  using Outcome = SynthesisResult::Outcome;
  const bool video_made = result.outcome == Outcome::completed || result.outcome == Outcome::stopped;
  if (video_made) print_summary(synthesis_summary(result));
  if (result.outcome == Outcome::failed) return kExitJobFailed;
  if (const int stopped = session.stop_status(); stopped != 0) return stopped;
  // No image found, or no frame written (the output left as it was): the job
  // ends without a video, which a script must hear of.
  if (result.outcome == Outcome::no_images || result.outcome == Outcome::no_frames) return kExitJobFailed;
  return kExitDone;
}

}  // namespace qc::cli
