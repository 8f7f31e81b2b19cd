#include "base/catalogue.h"
#include "cli/commands.h"
#include "video/image_scan.h"
#include "video/synthesis_job.h"
#include "video/synthesis_report.h"
#include "video/video_state.h"

namespace qc::cli {

int run_timelapse_command(const TimelapseArgs& args, Session& session) {
  // Before any work: a folder that can't be read is a mistyped argument, not
  // a folder without images.
  for (const auto& folder : args.request.folders) {
    if (const auto problem = source_folder_problem(folder)) throw UsageError("timelapse: " + *problem);
  }
  const UiBridge& ui = session.ui();
  Console& console = session.console();

  VideoState state;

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

  SynthesisRequest request = args.request;
  request.time_from_advice = [](const std::vector<TimeSource>& sources) {
    return "--time-from " + time_sources_text(sources);
  };
  SynthesisJob job(state, ui, view);
  session.run_job(
      job, [&] { return job.start(request); },
      [&] {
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
