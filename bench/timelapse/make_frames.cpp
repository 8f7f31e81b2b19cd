// Writes a shaky, flickering time-lapse of a still scene: `count` JPEG frames
// of 1920x1080 named frame_0001.jpg onwards, each a window into one large
// textured picture at a random offset (the shake), its brightness scaled by
// a random gain (the flicker).
//
//   bench_timelapse_frames <folder> <count>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kMaxShake = 12;         // pixels in each direction
constexpr double kMaxFlicker = 0.12;  // share of brightness up or down

// Soft colour clouds with sharp blocks and lines: corners to track, areas of
// every brightness for the flicker to show on.
cv::Mat textured_scene(int width, int height) {
  cv::RNG rng(7);
  std::vector<cv::Mat> planes;
  for (int c = 0; c < 3; ++c) {
    cv::Mat noise(height / 8, width / 8, CV_32FC1);
    rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::resize(noise, noise, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 6.0);
    cv::normalize(noise, noise, 30.0, 210.0, cv::NORM_MINMAX);
    planes.push_back(noise);
  }
  cv::Mat scene;
  cv::merge(planes, scene);
  scene.convertTo(scene, CV_8UC3);
  for (int k = 0; k < width * height / 3000; ++k) {
    const cv::Point at(rng.uniform(0, width - 30), rng.uniform(0, height - 30));
    const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    if (k % 3 == 0) {
      cv::line(scene, at, at + cv::Point(rng.uniform(-60, 60), rng.uniform(-60, 60)), colour, 2);
    } else {
      cv::rectangle(scene, cv::Rect(at, cv::Size(rng.uniform(6, 30), rng.uniform(6, 30))), colour,
                    cv::FILLED);
    }
  }
  return scene;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> <count>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const int count = std::atoi(argv[2]);
  std::filesystem::create_directories(folder);

  const cv::Mat scene = textured_scene(kWidth + 2 * kMaxShake, kHeight + 2 * kMaxShake);
  cv::RNG rng(2024);
  for (int i = 1; i <= count; ++i) {
    const int dx = rng.uniform(-kMaxShake, kMaxShake + 1);
    const int dy = rng.uniform(-kMaxShake, kMaxShake + 1);
    const double gain = 1.0 + rng.uniform(-kMaxFlicker, kMaxFlicker);
    cv::Mat frame;
    scene(cv::Rect(kMaxShake + dx, kMaxShake + dy, kWidth, kHeight)).convertTo(frame, CV_8UC3, gain);
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.jpg", i);
    if (!cv::imwrite((folder / name).string(), frame, {cv::IMWRITE_JPEG_QUALITY, 92})) {
      std::fprintf(stderr, "cannot write %s\n", name);
      return 1;
    }
  }
  return 0;
}
