// The frame browser over a 10,000-frame archive of 640x360 JPEGs, offscreen:
// the time from the plan to the first strip of pictures, a scrub from the
// first frame to the last and a hundred random jumps (the view after the
// deflicker on), the pictures decoded against the frames passed, the cache's
// and the process's peak memory, and the longest the UI thread went without
// turning its event loop (a 5 ms timer's late ticks).
//
//   bench_frame_browser [ARCHIVE_DIR]   (made on first use; default /tmp/qc_browser_archive)
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSlider>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "video/synthesis_preview.h"
#include "video/ui/frame_browser.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 10'000;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kScenes = 48;
constexpr double kStallMs = 50;

void make_archive(const fs::path& dir) {
  if (fs::exists(dir / "done")) return;
  fs::create_directories(dir);
  std::vector<std::vector<unsigned char>> scenes;
  cv::RNG rng(7);
  for (int s = 0; s < kScenes; ++s) {
    cv::Mat img(kHeight, kWidth, CV_8UC3);
    rng.fill(img, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(img, img, {0, 0}, 5);
    cv::normalize(img, img, 0, 255, cv::NORM_MINMAX);
    cv::putText(img, std::to_string(s), {40, 200}, cv::FONT_HERSHEY_SIMPLEX, 4, {255, 255, 255}, 8);
    scenes.emplace_back();
    cv::imencode(".jpg", img, scenes.back(), {cv::IMWRITE_JPEG_QUALITY, 85});
  }
  for (int i = 0; i < kFrames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.jpg", i);
    const auto& bytes = scenes[static_cast<std::size_t>(i % kScenes)];
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::ofstream(dir / "done") << "";
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The longest single turn of the event loop and the longest slider move
// (our own work on the UI thread, without the waits for the processor).
double longest_turn_ms = 0;
double longest_move_ms = 0;
// The same in the UI thread's own CPU time: what it worked, not what it
// waited for a core on a loaded machine.
double longest_turn_cpu_ms = 0;

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Turns the event loop until `done` or `ms` have passed.
bool spin(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QElapsedTimer turn;
    turn.start();
    const double cpu = thread_cpu_ms();
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    longest_turn_ms = std::max(longest_turn_ms, static_cast<double>(turn.nsecsElapsed()) / 1e6);
    longest_turn_cpu_ms = std::max(longest_turn_cpu_ms, thread_cpu_ms() - cpu);
  }
  return true;
}

void move_to(QSlider* slider, int value) {
  QElapsedTimer move;
  move.start();
  slider->setValue(value);
  longest_move_ms = std::max(longest_move_ms, static_cast<double>(move.nsecsElapsed()) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const fs::path archive = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/qc_browser_archive");
  QElapsedTimer clock;
  clock.start();
  make_archive(archive);
  std::printf("archive: %d frames of %dx%d in %s (ready in %.1f s)\n", kFrames, kWidth, kHeight,
              archive.c_str(), clock.elapsed() / 1000.0);

  qc::SynthesisRequest request;
  request.folders = {archive.string()};
  request.deflicker = true;
  clock.restart();
  const qc::SynthesisPreview preview = qc::preview_synthesis(request);
  std::printf("plan (on the summary's worker): %zu frames in %.0f ms\n", preview.frames->size(),
              static_cast<double>(clock.elapsed()));

  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto state = std::make_shared<qc::FrameBrowserState>();
  state->open = true;
  auto* browser = new qc::FrameBrowser(state, {}, &window);
  layout->addWidget(browser);
  window.resize(900, 700);
  window.show();
  spin([] { return false; }, 200);

  // The UI thread's stalls: how late a 5 ms timer ticks.
  QElapsedTimer beat;
  double worst_ms = 0;
  int stalls = 0;
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const double gap = static_cast<double>(beat.nsecsElapsed()) / 1e6;
    beat.restart();
    worst_ms = std::max(worst_ms, gap);
    if (gap > kStallMs) stalls += 1;
  });
  beat.start();
  watch.start();

  clock.restart();
  browser->set_plan(preview.frames, request);
  spin([&] { return browser->visible_thumbnails_ready(); }, 60000);
  const double first_strip = static_cast<double>(clock.elapsed());
  spin([&] { return browser->views_ready(); }, 60000);
  std::printf("first strip: %.0f ms (set_plan to every visible picture); first views: %.0f ms\n", first_strip,
              static_cast<double>(clock.elapsed()));

  // End to end: 20 frames a step every 8 ms, as a fast drag.
  QSlider* slider = browser->slider();
  clock.restart();
  for (int v = 0; v < kFrames; v += 20) {
    move_to(slider, v);
    spin([] { return false; }, 8);
  }
  move_to(slider, kFrames - 1);
  const double dragged = static_cast<double>(clock.elapsed());
  spin([&] { return browser->visible_thumbnails_ready() && browser->views_ready(); }, 60000);
  std::printf("scrub 0..%d: drag %.0f ms, settled %.0f ms after its start\n", kFrames - 1, dragged,
              static_cast<double>(clock.elapsed()));

  std::mt19937 random(11);
  clock.restart();
  for (int jump = 0; jump < 100; ++jump) {
    move_to(slider, static_cast<int>(random() % kFrames));
    spin([] { return false; }, 30);
  }
  spin([&] { return browser->visible_thumbnails_ready() && browser->views_ready(); }, 60000);
  std::printf("100 random jumps, 30 ms apart: settled in %.0f ms\n", static_cast<double>(clock.elapsed()));

  watch.stop();
  std::printf("pictures decoded: %zu of %d frames; cache %.1f MiB; peak RSS %.0f MiB\n",
              browser->thumbnails_decoded(), kFrames, static_cast<double>(browser->cache_bytes()) / (1 << 20),
              peak_rss_mib());
  std::printf(
      "UI thread: a 5 ms timer's longest gap %.1f ms, gaps over %.0f ms: %d (the machine's load included)\n",
      worst_ms, kStallMs, stalls);
  std::printf(
      "UI thread: longest event-loop turn %.1f ms (%.1f ms of its own CPU), longest slider move %.1f ms\n",
      longest_turn_ms, longest_turn_cpu_ms, longest_move_ms);
  std::printf("load average while measured: %.1f\n", [] {
    double load[1] = {0};
    getloadavg(load, 1);
    return load[0];
  }());
  return 0;
}
