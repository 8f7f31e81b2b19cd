// The time-lapse synthesis job: takes its request, collects and sorts
// the images of the source folders, sizes the output from the first image,
// and turns each image into one frame (capture-time filter, RGB conversion
// and scaling, stabilizer, deflicker, encoder), then finishes the output
// (music merge). It reaches the window only through the UiBridge: log lines,
// and closures handed to post_to_ui that call the VideoView functions (and
// look catalogue texts up) when they run.
#pragma once

#include <string>
#include <utility>

#include "base/job.h"
#include "base/ui_bridge.h"
#include "video/synthesis_request.h"
#include "video/video_state.h"

namespace qc {

struct TargetSize {
  int width = 0;
  int height = 0;
  bool operator==(const TargetSize&) const = default;
};

// Output size for a first image of `width` x `height` under the resolution
// text `mode` ("Original", or a text containing "4K", "1080p" or "720p");
// both results even.
TargetSize calculate_target_size(int width, int height, const std::string& mode);
// The same for a preset width (0: the image's own size).
TargetSize target_size_for(int width, int height, int preset_width);

// Started, stopped and awaited through the Job calls; its flags are the
// state's is_vid_running and vid_worker_active.
struct ChainOutput;
struct ChainSettings;

// The processors' settings a run of `request` uses (without its callbacks):
// the job's, and the frame browser's before/after view.
ChainSettings chain_settings_of(const SynthesisRequest& request);

class SynthesisJob final : public Job {
 public:
  // Both references must outlive the job.
  SynthesisJob(VideoState& state, const UiBridge& ui, VideoView view);
  ~SynthesisJob() override;

  // A run of `request`; false, changing nothing, while an earlier job's
  // worker is alive.
  bool start(SynthesisRequest request);

 private:
  struct Run;

  void work() override;
  // The end of every run: finished(result), after the flag was cleared.
  void post_result() override;

  // The body of the job's worker thread.
  void run_video_synthesis();
  // Everything from the request to the finished output; a failure that is
  // not one image's own escapes.
  void run_steps();
  // The frame loop; counts into result_.
  void run_frame_loop(Run& run);
  // Reads the capture times of all images once, finds the gaps, orders the
  // images and plans what the loop does with each.
  void plan_images(Run& run);
  // The frame rate, and frames dropped or held, for a chosen length or
  // speed-up (else every frame once at the request's rate); logs how.
  void plan_video_length(Run& run);
  // Marks the frames that repeat the one before them, on small decodes, so
  // that a length or a blend is planned on the frames the video keeps.
  void plan_repeats(Run& run);
  // Everything the frame loop changed in `run`, back as it was before it,
  // for an encode that starts again from the first frame.
  void restart_frames(Run& run) const;
  void stamp(const Run& run, ChainOutput& out) const;
  void log_gaps() const;
  void report_failure(const std::string& reason);
  void post_status(int current, int total, int written) const;

  VideoState& state_;
  const UiBridge& ui_;
  VideoView view_;
  SynthesisRequest request_;  // the current run's, handed over by start()
  SynthesisResult result_;    // the current run's; worker only
};

}  // namespace qc
