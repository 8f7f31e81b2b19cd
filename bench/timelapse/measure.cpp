// Flicker and shake of a video, read as raw 8-bit grey frames from standard
// input (for instance from `ffmpeg -i x.mp4 -f rawvideo -pix_fmt gray -`).
//
//   flicker: standard deviation of the frame-to-frame change of the mean
//            lightness (grey levels);
//   shake:   RMS of the second difference of the frame-to-frame shift
//            measured by phase correlation (pixels) — smooth camera motion
//            costs nothing, jitter does.
//
//   bench_timelapse_measure <width> <height>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

double std_dev(const std::vector<double>& values) {
  if (values.empty()) return 0.0;
  double mean = 0.0;
  for (double v : values) mean += v;
  mean /= static_cast<double>(values.size());
  double sum = 0.0;
  for (double v : values) sum += (v - mean) * (v - mean);
  return std::sqrt(sum / static_cast<double>(values.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <width> <height>\n", argv[0]);
    return 2;
  }
  const int width = std::atoi(argv[1]);
  const int height = std::atoi(argv[2]);
  // Half size is plenty for shifts of a few pixels and keeps the DFTs quick.
  const cv::Size half(width / 2, height / 2);
  cv::Mat window;
  cv::createHanningWindow(window, half, CV_64F);

  cv::Mat grey(height, width, CV_8UC1);
  const std::size_t frame_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<double> lightness_changes;
  std::vector<cv::Point2d> shifts;
  double previous_mean = 0.0;
  cv::Mat previous;
  int frames = 0;
  while (std::fread(grey.data, 1, frame_bytes, stdin) == frame_bytes) {
    const double mean = cv::mean(grey)[0];
    cv::Mat small;
    cv::resize(grey, small, half, 0, 0, cv::INTER_AREA);
    small.convertTo(small, CV_64F);
    if (frames > 0) {
      lightness_changes.push_back(mean - previous_mean);
      shifts.push_back(cv::phaseCorrelate(previous, small, window) * 2.0);
    }
    previous_mean = mean;
    previous = small;
    ++frames;
  }
  double squares = 0.0;
  std::size_t n = 0;
  for (std::size_t i = 1; i < shifts.size(); ++i, ++n) {
    const cv::Point2d d = shifts[i] - shifts[i - 1];
    squares += d.dot(d);
  }
  std::printf("frames=%d flicker=%.3f shake=%.3f\n", frames, std_dev(lightness_changes),
              n ? std::sqrt(squares / static_cast<double>(n)) : 0.0);
  return frames > 1 ? 0 : 1;
}
