// Look-ahead smoothing against trailing smoothing: time per frame and peak
// memory of the frame chain (stabilizer and deflicker) at 1080p and 4K, and
// what the alternative to holding frames, a second pass over the images,
// would cost per frame: decoding and scaling every image once more.
//
//   bench_lookahead [frames]   (default 60 per run)
//
// Each chain runs in a child process of its own, so that its peak resident
// memory is its own and not the largest of the runs before it.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "video/frame_chain.h"
#include "video/image_loader.h"
#include "video/lanczos.h"
#include "video/textured_frames.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ChainFigures {
  double ms_per_frame = 0.0;
  double cpu_ms_per_frame = 0.0;  // all threads; steadier than the wall time on a busy machine
  double peak_mib = 0.0;          // above the process's resident memory before the run
  std::size_t most_held = 0;
};

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

rusage own_usage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage;
}

double cpu_ms(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Two views of a scene a few pixels apart; every push gets a fresh copy, as
// every image of a job is decoded into a buffer of its own.
ChainFigures run_chain(cv::Size size, qc::Smoothing smoothing, int frames) {
  constexpr int kMargin = 8;
  const cv::Mat scene = qc::test::textured_scene(size.width + 2 * kMargin, size.height + 2 * kMargin, 1);
  const cv::Mat a = qc::test::view_of(scene, size, {0, 0}, kMargin);
  cv::Mat b = qc::test::view_of(scene, size, {3, 1}, kMargin);
  b.convertTo(b, -1, 1.1, 5.0);

  const double before = resident_mib();
  qc::FrameChain chain({true, 0.05, 30, true, 15, smoothing});
  std::size_t out = 0;
  const qc::ChainSink sink = [&out](qc::ChainOutput&& done) { out += done.failure.empty() ? 1 : 0; };
  ChainFigures figures;
  const double cpu_before = cpu_ms(own_usage());
  const auto start = Clock::now();
  for (int k = 0; k < frames; ++k) {
    chain.push((k % 2 == 0 ? a : b).clone(), k, sink);
    figures.most_held = std::max(figures.most_held, chain.held());
  }
  chain.flush(sink);
  const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;
  if (out != static_cast<std::size_t>(frames)) std::fprintf(stderr, "lost frames: %zu of %d\n", out, frames);
  const rusage after = own_usage();
  figures.ms_per_frame = elapsed.count() / frames;
  figures.cpu_ms_per_frame = (cpu_ms(after) - cpu_before) / frames;
  figures.peak_mib = static_cast<double>(after.ru_maxrss) / 1024.0 - before;
  return figures;
}

ChainFigures in_child(cv::Size size, qc::Smoothing smoothing, int frames) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const ChainFigures figures = run_chain(size, smoothing, frames);
    const ssize_t written = write(fds[1], &figures, sizeof figures);
    _exit(written == static_cast<ssize_t>(sizeof figures) ? 0 : 1);
  }
  close(fds[1]);
  ChainFigures figures;
  const ssize_t got = read(fds[0], &figures, sizeof figures);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != static_cast<ssize_t>(sizeof figures) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "benchmark child failed\n");
    std::exit(1);
  }
  return figures;
}

// Decoding a camera-sized JPEG and scaling it to `target`, which a second
// pass would repeat for every image: CPU ms, least of five rounds.
double second_pass_cpu_ms(const std::string& jpeg, cv::Size target) {
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const double before = cpu_ms(own_usage());
    // As the job prepares an image: decoded at reduced scale where it can be.
    const cv::Mat rgb = qc::load_rgb_image(jpeg, {target.width, target.height});
    const cv::Mat scaled = qc::lanczos_resize(rgb, target.width, target.height);
    best = std::min(best, cpu_ms(own_usage()) - before);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
  const std::vector<std::pair<const char*, cv::Size>> sizes = {{"1080p", {1920, 1080}}, {"4K", {3840, 2160}}};

  const qc::test::TempDir folder;
  const std::string jpeg = folder / "camera.jpg";
  // A 20-megapixel 16:9 camera frame.
  cv::imwrite(jpeg, qc::test::textured_scene(6000, 3376, 2), {cv::IMWRITE_JPEG_QUALITY, 92});

  std::printf("frame chain, stabilizer + deflicker, %d frames per run, %d OpenCV threads\n", frames,
              cv::getNumThreads());
  std::printf("%-6s %-9s %10s %14s %14s %10s %16s\n", "size", "smoothing", "ms/frame", "CPU ms/frame",
              "peak MiB added", "most held", "held frames MiB");
  for (const auto& [name, size] : sizes) {
    const double frame_mib = size.area() * 3.0 / (1024.0 * 1024.0);
    ChainFigures trailing;
    ChainFigures centred;
    for (const auto smoothing : {qc::Smoothing::trailing, qc::Smoothing::centred}) {
      const ChainFigures f = in_child(size, smoothing, frames);
      (smoothing == qc::Smoothing::trailing ? trailing : centred) = f;
      std::printf("%-6s %-9s %10.1f %14.1f %14.1f %10zu %16.1f\n", name,
                  smoothing == qc::Smoothing::trailing ? "trailing" : "centred", f.ms_per_frame,
                  f.cpu_ms_per_frame, f.peak_mib, f.most_held, static_cast<double>(f.most_held) * frame_mib);
    }
    const double again = second_pass_cpu_ms(jpeg, size);
    std::printf(
        "%-6s centred / trailing: time %.2f, CPU %.2f, peak memory +%.1f MiB; a second pass instead "
        "would decode and scale each 20 MP JPEG again: %.1f CPU ms per frame (%.0f %% of the trailing "
        "chain's CPU time)\n",
        name, centred.ms_per_frame / trailing.ms_per_frame,
        centred.cpu_ms_per_frame / trailing.cpu_ms_per_frame, centred.peak_mib - trailing.peak_mib, again,
        100.0 * again / trailing.cpu_ms_per_frame);
  }
  return 0;
}
