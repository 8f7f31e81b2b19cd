// Lanczos resize and image loading against OpenCV's own in the same run:
// cv::resize with INTER_LANCZOS4 and INTER_AREA, cv::imread. Prints the
// time ratios, and how much moiré each resize leaves on stripes too fine for
// the output.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "video/image_loader.h"
#include "video/lanczos.h"
#include "video/stripe_pattern.h"

namespace {

struct ResizeCase {
  cv::Size from, to;
};
const std::vector<ResizeCase> resize_cases = {{{6000, 4000}, {1920, 1280}}, {{1920, 1080}, {1280, 720}}};
const std::vector<std::pair<std::string, int>> opencv_peers = {{"INTER_LANCZOS4", cv::INTER_LANCZOS4},
                                                               {"INTER_AREA", cv::INTER_AREA}};

std::string size_text(cv::Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// Photo-like content: noise smoothed to a few pixels, so that neither the
// resize nor the codecs see a trivial image.
cv::Mat textured(cv::Size size) {
  cv::Mat m(size, CV_8UC3);
  cv::RNG(7).fill(m, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(m, m, cv::Size(0, 0), 1.5);
  return m;
}

// Wall time: the resizes run on OpenCV's worker threads, which CPU time of
// the calling thread would not count.
benchmark::internal::Benchmark* timed(benchmark::internal::Benchmark* b) {
  return b->Unit(benchmark::kMillisecond)->UseRealTime();
}

benchmark::internal::Benchmark* with_threads(benchmark::internal::Benchmark* b) {
  return timed(b)->ArgName("threads")->Arg(1)->Arg(2);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (!run.error_occurred) {
        const auto& name = run.run_name;
        const std::string key = name.function_name + (name.args.empty() ? "" : "/" + name.args);
        ms[key] = run.GetAdjustedRealTime();
        cpu_ms[key] = run.GetAdjustedCPUTime();
      }
  }
  std::map<std::string, double> ms;
  // CPU time of the calling thread: all of the work when OpenCV runs on one
  // thread, and steadier than wall time on a busy machine.
  std::map<std::string, double> cpu_ms;
};

void print_ratio(const std::map<std::string, double>& ms, const std::string& own, const std::string& peer) {
  const auto a = ms.find(own), b = ms.find(peer);
  if (a == ms.end() || b == ms.end()) return;
  std::printf("%-52s %8.2f ms  vs %-52s %8.2f ms  ratio %.2f\n", own.c_str(), a->second, peer.c_str(),
              b->second, a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
  const qc::test::TempDir dir;
  const std::string big_jpeg = dir / "6000x4000.jpg";
  const std::string hd_png = dir / "1920x1080.png";
  cv::imwrite(big_jpeg, textured({6000, 4000}), {cv::IMWRITE_JPEG_QUALITY, 92});
  cv::imwrite(hd_png, textured({1920, 1080}));

  for (const ResizeCase& c : resize_cases) {
    const std::string name = size_text(c.from) + "->" + size_text(c.to);
    const cv::Mat source = textured(c.from);
    with_threads(benchmark::RegisterBenchmark(
        ("resize/lanczos_resize/" + name).c_str(), [source, c](benchmark::State& s) {
          cv::setNumThreads(static_cast<int>(s.range(0)));
          for (auto _ : s) benchmark::DoNotOptimize(qc::lanczos_resize(source, c.to.width, c.to.height));
        }));
    for (const auto& [peer, flag] : opencv_peers) {
      with_threads(benchmark::RegisterBenchmark(("resize/" + peer + "/" + name).c_str(),
                                                [source, c, flag = flag](benchmark::State& s) {
                                                  cv::setNumThreads(static_cast<int>(s.range(0)));
                                                  cv::Mat out;
                                                  for (auto _ : s) cv::resize(source, out, c.to, 0, 0, flag);
                                                }));
    }
  }
  for (const std::string& file : {big_jpeg, hd_png}) {
    const std::string name = std::filesystem::path(file).filename().string();
    timed(benchmark::RegisterBenchmark(("load/load_rgb_image/" + name).c_str(), [file](benchmark::State& s) {
      for (auto _ : s) benchmark::DoNotOptimize(qc::load_rgb_image(file));
    }));
    timed(benchmark::RegisterBenchmark(("load/load_rgb_image_for_1080p/" + name).c_str(),
                                       [file](benchmark::State& s) {
                                         for (auto _ : s)
                                           benchmark::DoNotOptimize(qc::load_rgb_image(file, {1920, 1280}));
                                       }));
    timed(benchmark::RegisterBenchmark(("load/cv::imread/" + name).c_str(), [file](benchmark::State& s) {
      for (auto _ : s)
        benchmark::DoNotOptimize(cv::imread(file, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION));
    }));
  }

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const std::pair<const char*, const std::map<std::string, double>*> clocks[] = {{"wall", &reporter.ms},
                                                                                 {"CPU", &reporter.cpu_ms}};
  for (const auto& [clock, ms] : clocks) {
    std::printf("\n%s time per call, ours against OpenCV's%s\n", clock,
                ms == &reporter.cpu_ms ? " (one thread, so the calling thread does all the work)" : "");
    for (const ResizeCase& c : resize_cases) {
      const std::string name = size_text(c.from) + "->" + size_text(c.to);
      for (const char* threads : {"/threads:1", "/threads:2"}) {
        if (ms == &reporter.cpu_ms && std::string(threads) != "/threads:1") continue;
        for (const auto& [peer, flag] : opencv_peers)
          print_ratio(*ms, "resize/lanczos_resize/" + name + threads,
                      "resize/" + peer + "/" + name + threads);
      }
    }
    for (const std::string& file : {big_jpeg, hd_png}) {
      const std::string name = std::filesystem::path(file).filename().string();
      print_ratio(*ms, "load/load_rgb_image/" + name, "load/cv::imread/" + name);
      print_ratio(*ms, "load/load_rgb_image_for_1080p/" + name, "load/load_rgb_image/" + name);
    }
  }

  std::printf(
      "\nmoire left by a 3x reduction of 2.5-pixel stripes (grey-level std dev; 0 is ideal, input 70.7)\n");
  cv::setNumThreads(-1);
  const cv::Mat fine = qc::test::sine_stripes(1200, 2.5);
  std::printf("%-16s %6.2f\n", "lanczos_resize",
              qc::test::interior_stddev(qc::lanczos_resize(fine, 400, 400)));
  for (const auto& [peer, flag] : opencv_peers) {
    cv::Mat out;
    cv::resize(fine, out, cv::Size(400, 400), 0, 0, flag);
    std::printf("%-16s %6.2f\n", peer.c_str(), qc::test::interior_stddev(out));
  }
  // The same stripes stored as a JPEG and decoded at half size in libjpeg's
  // DCT domain before the resize: its reduced inverse DCT keeps some of what
  // lies above the new sampling rate, which the resize then cannot remove.
  const std::string stripes_jpeg = dir / "stripes.jpg";
  cv::imwrite(stripes_jpeg, fine, {cv::IMWRITE_JPEG_QUALITY, 92});
  std::printf("%-16s %6.2f\n", "full decode",
              qc::test::interior_stddev(qc::lanczos_resize(qc::load_rgb_image(stripes_jpeg), 400, 400)));
  std::printf(
      "%-16s %6.2f\n", "1/2 decode",
      qc::test::interior_stddev(qc::lanczos_resize(qc::load_rgb_image(stripes_jpeg, {400, 400}), 400, 400)));
  benchmark::Shutdown();
  return 0;
}
