// Removes brightness flicker from a frame sequence by pulling each frame's
// lightness mean and spread towards their averages over a window of frames,
// either trailing (the frame and those before it) or centred on the frame.
#pragma once

#include <cstddef>
#include <deque>
#include <opencv2/core.hpp>

#include "video/centred_window.h"

namespace qc {

class ProDeflicker {
 public:
  struct LightnessStats {
    float mu;
    float sigma;
  };

  // `window_size` frames (the current one included) form the averages; it
  // must be at least 1. Trailing smoothing averages the frame with the
  // window_size - 1 frames before it; centred smoothing averages
  // (window_size - 1) / 2 frames on either side with it.
  explicit ProDeflicker(int window_size = 15, Smoothing smoothing = Smoothing::trailing);

  // Trailing smoothing only. Takes an 8-bit RGB frame and returns a new one
  // of the same size. Each call adds the frame's statistics to the history,
  // so frames come once each, in video order. OpenCV errors propagate and
  // leave the history untouched.
  cv::Mat process(const cv::Mat& rgb);

  // Either smoothing: frames go in with push and come out, in the same
  // order, with take. Trailing: each frame is ready as soon as it is pushed.
  // Centred: a frame is ready once (window_size - 1) / 2 frames have
  // followed it; at the end of the sequence take() hands out the rest, each
  // over a window shrunk to the frames left after it.
  //
  // push measures the frame and keeps it (in Lab, as the mapping needs it);
  // its errors leave the instance as it was. take's errors lose that one
  // frame and keep the rest.
  void push(const cv::Mat& rgb);
  bool ready() const;
  std::size_t held() const;
  cv::Mat take();

  // Trailing: oldest first, as measured (before any guard substitution).
  const std::deque<LightnessStats>& history() const { return stats_history; }

 private:
  int window_size;
  std::deque<LightnessStats> stats_history;

  Smoothing smoothing;
  // Trailing: the frame processed at its push. Centred: the frames, in Lab, waiting for their window.
  CentredWindow<LightnessStats, cv::Mat> pending;
};

}  // namespace qc
