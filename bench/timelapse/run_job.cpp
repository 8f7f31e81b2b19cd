// Runs one time-lapse synthesis job headless, as the window would: the job on
// its own worker thread, its posted closures run in order on the main thread.
// Log lines go to standard error; at the end the peak resident memory of this
// process and of its largest child (FFmpeg) is printed, with their CPU time.
//
//   bench_timelapse_driver <output.mp4> <resolution> <crf> <deflicker 0|1>
//                          <stabilize 0|1> [--look-ahead] <folder>...

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/dispatcher.h"
#include "base/frame_memory.h"
#include "base/settings.h"
#include "base/ui_bridge.h"
#include "video/frame_buffers.h"
#include "video/synthesis_job.h"
#include "video/video_settings.h"
#include "video/video_state.h"

namespace {

rusage usage_of(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage;
}

double cpu_seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  // As the programs do (set QC_DEFAULT_MALLOC to measure without it).
  if (std::getenv("QC_DEFAULT_MALLOC") == nullptr) {
    qc::keep_frame_memory();
    qc::pool_frame_buffers();
  }
  if (argc < 7) {
    std::fprintf(
        stderr,
        "usage: %s <output.mp4> <resolution> <crf> <deflicker> <stabilize> [--look-ahead] <folder>...\n",
        argv[0]);
    return 2;
  }
  int first_folder = 6;
  const bool look_ahead = std::string(argv[6]) == "--look-ahead";
  if (look_ahead) ++first_folder;
  qc::Settings settings;
  qc::VideoState state;
  settings.vid_save_path.set(argv[1]);
  settings.vid_resolution.set(argv[2]);
  settings.vid_quality.set(std::atoi(argv[3]));
  settings.vid_deflicker.set(std::string(argv[4]) == "1");
  settings.vid_stabilize.set(std::string(argv[5]) == "1");
  settings.vid_look_ahead.set(look_ahead);
  for (int i = first_folder; i < argc; ++i) state.vid_source_folders.append(argv[i]);

  qc::Dispatcher queue;
  qc::UiBridge ui([&](qc::UiBridge::Closure c) { queue.post(std::move(c)); },
                  [](const std::string& line) { std::cerr << line; });
  qc::SynthesisResult result;
  qc::VideoView view;
  // The result is the job's last post.
  view.finished = [&](const qc::SynthesisResult& r) {
    result = r;
    queue.post_quit();
  };

  {
    qc::SynthesisJob job(state, ui, view);
    job.start(qc::make_synthesis_request(settings, state.vid_source_folders.copy()));
    queue.run();
  }

  const rusage self = usage_of(RUSAGE_SELF);
  const rusage children = usage_of(RUSAGE_CHILDREN);
  std::printf("job_rss_kib=%ld ffmpeg_rss_kib=%ld job_cpu_s=%.2f ffmpeg_cpu_s=%.2f\n", self.ru_maxrss,
              children.ru_maxrss, cpu_seconds(self), cpu_seconds(children));
  std::printf("job_minflt=%ld ffmpeg_minflt=%ld\n", self.ru_minflt, children.ru_minflt);
  std::printf("frames=%d failed_images=%d\n", result.frames_written, result.images_failed);
  return result.outcome == qc::SynthesisResult::Outcome::failed ? 1 : 0;
}
