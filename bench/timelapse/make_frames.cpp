// Writes a shaky, flickering time-lapse of a still scene: `count` JPEG frames
// (1920x1080 unless a size is given) named frame_0001.jpg onwards, each a
// window into one large textured picture at a random offset (the shake), its
// brightness scaled by a random gain (the flicker), with fresh sensor grain.
// At camera sizes the scene carries detail down to single pixels and the
// files come out at the quality and size a camera writes (several MB), so
// that decoding costs what it costs on real originals.
//
//   bench_timelapse_frames <folder> <count> [<width> <height>]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

constexpr int kBaseWidth = 1920;
constexpr int kMaxShakeAtBase = 12;   // pixels in each direction at 1920 wide
constexpr double kMaxFlicker = 0.12;  // share of brightness up or down
constexpr int kGrainMargin = 64;      // the grain tile is this much larger than a frame

// Noise of `cell`-pixel features, smoothed, spread over [lo, hi].
cv::Mat noise_layer(cv::RNG& rng, cv::Size size, int cell, double lo, double hi) {
  cv::Mat noise(std::max(1, size.height / cell), std::max(1, size.width / cell), CV_32FC3);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::resize(noise, noise, size, 0, 0, cv::INTER_CUBIC);
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), std::max(0.7, cell / 1.5));
  cv::normalize(noise, noise, lo, hi, cv::NORM_MINMAX);
  return noise;
}

// Soft colour clouds with sharp blocks and lines: corners to track, areas of
// every brightness for the flicker to show on. Larger pictures get finer
// layers on top (foliage, texture), as a photograph has detail at every scale.
cv::Mat textured_scene(int width, int height) {
  cv::RNG rng(7);
  const cv::Size size(width, height);
  const double scale = static_cast<double>(width) / kBaseWidth;
  cv::Mat scene = noise_layer(rng, size, static_cast<int>(8 * scale), 30.0, 210.0);
  if (scale > 1.5) {
    scene += noise_layer(rng, size, 4, -18.0, 18.0);
    scene += noise_layer(rng, size, 1, -24.0, 24.0);
  }
  scene.convertTo(scene, CV_8UC3);
  const int reach = static_cast<int>(60 * scale), block = static_cast<int>(30 * scale);
  for (int k = 0; k < kBaseWidth * 1080 / 3000; ++k) {
    const cv::Point at(rng.uniform(0, width - block), rng.uniform(0, height - block));
    const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    if (k % 3 == 0) {
      cv::line(scene, at, at + cv::Point(rng.uniform(-reach, reach), rng.uniform(-reach, reach)), colour,
               std::max(2, static_cast<int>(2 * scale)));
    } else {
      const int lo = std::max(6, block / 5);
      cv::rectangle(scene, cv::Rect(at, cv::Size(rng.uniform(lo, block), rng.uniform(lo, block))), colour,
                    cv::FILLED);
    }
  }
  return scene;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s <folder> <count> [<width> <height>]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const int count = std::atoi(argv[2]);
  const int width = argc == 5 ? std::atoi(argv[3]) : kBaseWidth;
  const int height = argc == 5 ? std::atoi(argv[4]) : 1080;
  if (count < 1 || width < 64 || height < 64) {
    std::fprintf(stderr, "bad count or size\n");
    return 2;
  }
  std::filesystem::create_directories(folder);
  const bool camera = width > 2 * kBaseWidth;
  const int max_shake = kMaxShakeAtBase * width / kBaseWidth;

  const cv::Mat scene = textured_scene(width + 2 * max_shake, height + 2 * max_shake);
  // Sensor grain, different in every frame: windows at random offsets into
  // one tile cost far less than fresh noise for each frame.
  cv::Mat grain;
  if (camera) {
    grain.create(height + kGrainMargin, width + kGrainMargin, CV_16SC3);
    cv::RNG(99).fill(grain, cv::RNG::NORMAL, 0, 4);
  }
  // Offsets and gains are drawn up front, so the frames can be written in
  // parallel and still come out the same on every run.
  struct Shot {
    int dx, dy, gx, gy;
    double gain;
  };
  std::vector<Shot> shots;
  cv::RNG rng(2024);
  for (int i = 0; i < count; ++i) {
    Shot s{};
    s.dx = rng.uniform(-max_shake, max_shake + 1);
    s.dy = rng.uniform(-max_shake, max_shake + 1);
    s.gain = 1.0 + rng.uniform(-kMaxFlicker, kMaxFlicker);
    s.gx = rng.uniform(0, kGrainMargin);
    s.gy = rng.uniform(0, kGrainMargin);
    shots.push_back(s);
  }
  bool failed = false;
  cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      const Shot& s = shots[static_cast<std::size_t>(i)];
      cv::Mat frame;
      scene(cv::Rect(max_shake + s.dx, max_shake + s.dy, width, height)).convertTo(frame, CV_8UC3, s.gain);
      if (camera) cv::add(frame, grain(cv::Rect(s.gx, s.gy, width, height)), frame, cv::noArray(), CV_8U);
      char name[32];
      std::snprintf(name, sizeof name, "frame_%04d.jpg", i + 1);
      if (!cv::imwrite((folder / name).string(), frame, {cv::IMWRITE_JPEG_QUALITY, 92})) {
        std::fprintf(stderr, "cannot write %s\n", name);
        failed = true;
      }
    }
  });
  return failed ? 1 : 0;
}
