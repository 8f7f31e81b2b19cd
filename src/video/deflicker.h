// Removes brightness flicker from a frame sequence by pulling each frame's
// lightness mean and spread towards their running averages.
#pragma once

#include <cstddef>
#include <deque>
#include <opencv2/core.hpp>

namespace qc {

class ProDeflicker {
 public:
  struct LightnessStats {
    float mu;
    float sigma;
  };

  // `window_size` frames (the current one included) form the running
  // averages; it must be at least 1.
  explicit ProDeflicker(int window_size = 15);

  // Takes an 8-bit RGB frame and returns a new one of the same size. Each call
  // adds the frame's statistics to the history, so frames come once each, in
  // video order. OpenCV errors propagate and leave the history untouched.
  cv::Mat process(const cv::Mat& rgb);

  // Oldest first, as measured (before any guard substitution).
  const std::deque<LightnessStats>& history() const { return stats_history; }

 private:
  int window_size;
  std::deque<LightnessStats> stats_history;
};

}  // namespace qc
