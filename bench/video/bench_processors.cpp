// Cost of each frame processor against the OpenCV calls it cannot avoid, on
// the same frames in the same run; prints the ratio of the two at the end.
//
//   bench_processors --threads N [frames]
// instead measures the processor stage alone (the frame chain with stabilizer
// and deflicker, trailing and centred) at 1, 2, 4 ... N worker threads, at
// 1080p and 4K: frames per second and the ratio to 1 thread.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/frame_memory.h"
#include "video/corners.h"
#include "video/deflicker.h"
#include "video/frame_buffers.h"
#include "video/frame_chain.h"
#include "video/stabilizer.h"
#include "video/textured_frames.h"

namespace {

constexpr int kMargin = 8;

// Two views of one scene, 3 pixels apart, so that the stabilizer always has
// motion to measure; processed alternately.
std::pair<cv::Mat, cv::Mat> frame_pair(int width, int height) {
  const cv::Mat scene = qc::test::textured_scene(width + 2 * kMargin, height + 2 * kMargin, 1);
  return {qc::test::view_of(scene, {width, height}, {0, 0}, kMargin),
          qc::test::view_of(scene, {width, height}, {3, 1}, kMargin)};
}

void deflicker_process(benchmark::State& state, int width, int height) {
  auto [a, b] = frame_pair(width, height);
  cv::Mat brighter;
  b.convertTo(brighter, -1, 1.1, 5.0);
  qc::ProDeflicker deflicker;
  bool odd = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(deflicker.process(odd ? brighter : a));
    odd = !odd;
  }
}

void deflicker_opencv(benchmark::State& state, int width, int height) {
  auto [a, b] = frame_pair(width, height);
  for (auto _ : state) {
    cv::Mat lab;
    cv::Mat rgb;
    cv::cvtColor(a, lab, cv::COLOR_RGB2Lab);
    cv::cvtColor(lab, rgb, cv::COLOR_Lab2RGB);
    benchmark::DoNotOptimize(rgb.data);
  }
}

void stabilizer_process(benchmark::State& state, int width, int height) {
  auto [a, b] = frame_pair(width, height);
  qc::ProStabilizer stabilizer;
  bool odd = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(stabilizer.process(odd ? b : a));
    odd = !odd;
  }
}

// Grey conversion of the current frame, corners of the previous grey frame,
// their flow, the warp and the bicubic scaling of the cropped region.
void stabilizer_opencv(benchmark::State& state, int width, int height) {
  auto [a, b] = frame_pair(width, height);
  cv::Mat prev_gray;
  cv::cvtColor(a, prev_gray, cv::COLOR_RGB2GRAY);
  // A typical correction: a shift of a few pixels, a hair of rotation.
  const cv::Matx23f warp(1.0F, -0.0001F, -1.5F, 0.0001F, 1.0F, -0.5F);
  const int p_h = static_cast<int>(height * 0.05);
  const int p_w = static_cast<int>(width * 0.05);
  bool odd = true;
  for (auto _ : state) {
    const cv::Mat& frame = odd ? b : a;
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_RGB2GRAY);
    std::vector<cv::Point2f> corners;
    cv::goodFeaturesToTrack(prev_gray, corners, 200, 0.01, 30);
    std::vector<cv::Point2f> tracked;
    std::vector<unsigned char> status;
    std::vector<float> error;
    cv::calcOpticalFlowPyrLK(prev_gray, gray, corners, tracked, status, error);
    cv::Mat warped;
    cv::warpAffine(frame, warped, warp, frame.size());
    cv::Mat scaled;
    cv::resize(warped(cv::Rect(p_w, p_h, width - 2 * p_w, height - 2 * p_h)), scaled, frame.size(), 0.0, 0.0,
               cv::INTER_CUBIC);
    benchmark::DoNotOptimize(scaled.data);
    prev_gray = gray;
    odd = !odd;
  }
}

// The stabilizer's corner detector against goodFeaturesToTrack, whose
// corners it gives, on the grey of one frame.
cv::Mat bench_grey(int width, int height) {
  cv::Mat gray;
  cv::cvtColor(frame_pair(width, height).first, gray, cv::COLOR_RGB2GRAY);
  return gray;
}

void corners_own(benchmark::State& state, int width, int height) {
  const cv::Mat gray = bench_grey(width, height);
  qc::CornerDetector detector;
  std::vector<cv::Point2f> corners;
  for (auto _ : state) {
    detector.find(gray, cv::Mat(), 200, 0.01, 30, corners);
    benchmark::DoNotOptimize(corners.data());
  }
}

void corners_opencv(benchmark::State& state, int width, int height) {
  const cv::Mat gray = bench_grey(width, height);
  std::vector<cv::Point2f> corners;
  for (auto _ : state) {
    cv::goodFeaturesToTrack(gray, corners, 200, 0.01, 30);
    benchmark::DoNotOptimize(corners.data());
  }
}

// The fixed camera against the trailing stabilizer on the same frames: a
// steady shake of a few pixels, which the reference is found through.
void stabilizer_fixed(benchmark::State& state, int width, int height) {
  auto [a, b] = frame_pair(width, height);
  qc::ProStabilizer stabilizer(0.05, 30, qc::Smoothing::trailing, qc::CameraPath::fixed);
  bool odd = false;
  for (auto _ : state) {
    stabilizer.push(odd ? b : a);
    benchmark::DoNotOptimize(stabilizer.take());
    odd = !odd;
  }
}

// The resampling of a stabilized frame: the trailing path's bilinear warp and
// bicubic scaling of the cropped region, against one warp that does both.
const cv::Matx23d kTypicalWarp(1.0, -0.0001, -1.5, 0.0001, 1.0, -0.5);

void warp_two_steps(benchmark::State& state, int width, int height) {
  auto [a, b] = frame_pair(width, height);
  const int p_h = static_cast<int>(height * 0.05);
  const int p_w = static_cast<int>(width * 0.05);
  for (auto _ : state) {
    cv::Mat warped;
    cv::warpAffine(a, warped, cv::Matx23f(kTypicalWarp), a.size());
    cv::Mat scaled;
    cv::resize(warped(cv::Rect(p_w, p_h, width - 2 * p_w, height - 2 * p_h)), scaled, a.size(), 0.0, 0.0,
               cv::INTER_CUBIC);
    benchmark::DoNotOptimize(scaled.data);
  }
}

void warp_once(benchmark::State& state, int width, int height, int interpolation) {
  auto [a, b] = frame_pair(width, height);
  const double zoom = 1.0 / 0.9;
  const cv::Matx23d full(zoom * kTypicalWarp(0, 0), zoom * kTypicalWarp(0, 1),
                         zoom * kTypicalWarp(0, 2) - 0.05 * width * zoom, zoom * kTypicalWarp(1, 0),
                         zoom * kTypicalWarp(1, 1), zoom * kTypicalWarp(1, 2) - 0.05 * height * zoom);
  for (auto _ : state) {
    cv::Mat out;
    cv::warpAffine(a, out, full, a.size(), interpolation);
    benchmark::DoNotOptimize(out.data);
  }
}

void warp_once_cubic(benchmark::State& state, int width, int height) {
  warp_once(state, width, height, cv::INTER_CUBIC);
}
void warp_once_lanczos(benchmark::State& state, int width, int height) {
  warp_once(state, width, height, cv::INTER_LANCZOS4);
}

// Keeps each run's real time per iteration so that the ratios can be printed
// after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(bool cpu_time) : use_cpu_time(cpu_time) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
        ms_per_frame[run.run_name.function_name] =
            use_cpu_time ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
  }
  const bool use_cpu_time;
  std::map<std::string, double> ms_per_frame;
};

struct StageRun {
  double fps = 0.0;
  double cpu_ms = 0.0;     // per frame, all threads
  double serial_ms = 0.0;  // per frame, on the thread that pushes
  double faults = 0.0;     // minor page faults per frame
};

double cpu_ms(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The chain over `count` frames of one drifting, flickering scene.
StageRun run_chain(int width, int height, int threads, qc::Smoothing smoothing, int count) {
  constexpr int kViews = 8;
  const cv::Mat scene = qc::test::textured_scene(width + 2 * kMargin, height + 2 * kMargin, 1);
  std::vector<cv::Mat> views;
  for (int k = 0; k < kViews; ++k) {
    cv::Mat view = qc::test::view_of(scene, {width, height}, {k % 5 - 2, k % 3 - 1}, kMargin);
    view.convertTo(view, -1, 1.0, (k % 4) * 5.0);
    views.push_back(view);
  }
  qc::ChainSettings settings{true, 0.05, 30, true, 15, smoothing};
  settings.threads = threads;
  qc::FrameChain chain(settings);
  long long out = 0;
  const qc::ChainSink sink = [&out](qc::ChainOutput&& o) { out += o.frame.empty() ? 0 : 1; };
  rusage self_before{};
  rusage thread_before{};
  getrusage(RUSAGE_SELF, &self_before);
  getrusage(RUSAGE_THREAD, &thread_before);
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < count; ++k) chain.push(views[static_cast<std::size_t>(k % kViews)], k, sink);
  chain.flush(sink);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage self_after{};
  rusage thread_after{};
  getrusage(RUSAGE_SELF, &self_after);
  getrusage(RUSAGE_THREAD, &thread_after);
  if (out != count) std::fprintf(stderr, "only %lld of %d frames came out\n", out, count);
  return {count / seconds, (cpu_ms(self_after) - cpu_ms(self_before)) / count,
          (cpu_ms(thread_after) - cpu_ms(thread_before)) / count,
          static_cast<double>(self_after.ru_minflt - self_before.ru_minflt) / count};
}

int thread_scaling(int most, int frames) {
  // Only the chain's own threads: the ratio is about its stage, not
  // OpenCV's parallel loops inside each call.
  cv::setNumThreads(1);
  std::printf("processor stage (stabilizer + deflicker), frames per second; load %s\n", [] {
    static char load[64] = "?";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (std::fgets(load, sizeof load, f) == nullptr) std::strcpy(load, "?");
      std::fclose(f);
      load[std::strcspn(load, "\n")] = 0;
    }
    return load;
  }());
  std::vector<int> counts;
  for (int t = 1; t < most; t *= 2) counts.push_back(t);
  counts.push_back(most);
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    for (const qc::Smoothing smoothing : {qc::Smoothing::trailing, qc::Smoothing::centred}) {
      const int count = w > 1920 ? std::max(frames / 3, 8) : frames;
      double one = 0.0;
      for (const int t : counts) {
        const StageRun r = run_chain(w, h, t, smoothing, count);
        if (t == 1) one = r.fps;
        // The pushing thread's share bounds the speed-up on many cores.
        std::printf(
            "%dx%d %-8s threads %d: %7.2f fps  x%.2f  cpu %6.1f ms/frame  serial %5.1f ms/frame (cap x%.1f)  "
            "%5.0f faults/frame\n",
            w, h, smoothing == qc::Smoothing::trailing ? "trailing" : "centred", t, r.fps, r.fps / one,
            r.cpu_ms, r.serial_ms, r.serial_ms > 0 ? r.cpu_ms / r.serial_ms : 0.0, r.faults);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--threads") == 0) {
    // As the programs set it: with one heap per thread, a 4K frame made on
    // a worker would be mapped afresh every time.
    qc::keep_frame_memory();
    if (std::getenv("QC_DEFAULT_MALLOC") == nullptr) qc::pool_frame_buffers();
    return thread_scaling(std::max(1, std::atoi(argv[2])), argc >= 4 ? std::max(1, std::atoi(argv[3])) : 90);
  }
  using Body = void (*)(benchmark::State&, int, int);
  const std::vector<std::pair<int, int>> sizes = {{1920, 1080}, {3840, 2160}};
  const std::vector<std::pair<std::string, std::pair<Body, Body>>> processors = {
      {"deflicker", {deflicker_process, deflicker_opencv}},
      {"stabilizer", {stabilizer_process, stabilizer_opencv}},
      {"corners", {corners_own, corners_opencv}},
      // Fixed camera against the trailing stabilizer.
      {"fixed_camera", {stabilizer_fixed, stabilizer_process}},
      // One bicubic or Lanczos warp against the trailing path's warp and resize.
      {"one_warp_cubic", {warp_once_cubic, warp_two_steps}},
      {"one_warp_lanczos", {warp_once_lanczos, warp_two_steps}},
  };
  for (const auto& [name, bodies] : processors) {
    for (const auto& [w, h] : sizes) {
      const std::string size = std::to_string(w) + "x" + std::to_string(h);
      for (const auto& [kind, body] : {std::pair{"own", bodies.first}, std::pair{"peer", bodies.second}}) {
        benchmark::RegisterBenchmark((name + "/" + kind + "/" + size).c_str(),
                                     [body = body, w = w, h = h](benchmark::State& s) { body(s, w, h); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5)
            ->Repetitions(5)
            ->ComputeStatistics(
                "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
      }
    }
  }
  // glibc moves its mmap threshold as large blocks are freed, so whether a 4K
  // frame buffer costs fresh page faults would depend on what ran before.
  // Pinning the threshold above a 4K frame and never trimming gives every
  // benchmark the same steady state: reused memory.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);

  // One OpenCV thread by default: everything then runs on the timed thread, so
  // its CPU time is the cost whatever the neighbours' load, and the ratio is
  // about our own code. QC_BENCH_CV_THREADS overrides it; with more than one
  // thread the ratio uses real time, the workers' CPU time being invisible.
  const char* threads = std::getenv("QC_BENCH_CV_THREADS");
  cv::setNumThreads(threads != nullptr ? std::atoi(threads) : 1);
  std::printf("OpenCV threads: %d\n", cv::getNumThreads());
  benchmark::Initialize(&argc, argv);
  const bool use_cpu_time = cv::getNumThreads() == 1;
  RatioReporter reporter(use_cpu_time);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf(
      "\nprocess / unavoidable OpenCV calls; corners / goodFeaturesToTrack; fixed_camera / trailing "
      "stabilizer; one warp / warp and resize (ms per frame, %s time, best of 5)\n",
      use_cpu_time ? "CPU" : "real");
  for (const auto& [name, bodies] : processors) {
    for (const auto& [w, h] : sizes) {
      const std::string size = std::to_string(w) + "x" + std::to_string(h);
      const auto own = reporter.ms_per_frame.find(name + "/own/" + size);
      const auto peer = reporter.ms_per_frame.find(name + "/peer/" + size);
      if (own == reporter.ms_per_frame.end() || peer == reporter.ms_per_frame.end()) continue;
      std::printf("%-16s %-9s %8.2f ms  vs %8.2f ms  ratio %.3f\n", name.c_str(), size.c_str(), own->second,
                  peer->second, own->second / peer->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
