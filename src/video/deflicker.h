// Removes brightness flicker from a frame sequence by pulling each frame's
// lightness mean and spread towards their averages over a window of frames,
// either trailing (the frame and those before it) or centred on the frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <opencv2/core.hpp>
#include <optional>

#include "video/centred_window.h"

namespace qc {

class ProDeflicker {
 public:
  struct LightnessStats {
    float mu;
    float sigma;
  };
  // A frame in Lab with its lightness measured: worked out ahead, on any
  // thread, by measure.
  struct Measured {
    LightnessStats stats{};
    cv::Mat lab;
  };
  // A frame handed out with its lightness mapping still to apply (render):
  // `frame` is in Lab while `lut` is set, the finished RGB frame otherwise.
  struct Deferred {
    cv::Mat frame;
    std::optional<std::array<std::uint8_t, 256>> lut;
  };

  // Thread-safe. Throws on anything but a non-empty 8-bit RGB frame.
  static Measured measure(const cv::Mat& rgb);
  // Thread-safe; maps the Lab frame in place.
  static cv::Mat render(Deferred& deferred);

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

  // push with the frame measured ahead, and take without the mapping
  // applied: render(take_deferred()) gives take()'s frame.
  void push_measured(Measured measured);
  Deferred take_deferred();

  // Trailing: oldest first, as measured (before any guard substitution).
  const std::deque<LightnessStats>& history() const { return stats_history; }

 private:
  int window_size;
  std::deque<LightnessStats> stats_history;

  Smoothing smoothing;
  // Trailing: the mapping onto the history's averages with this frame's
  // pair in, and the pair kept.
  std::array<std::uint8_t, 256> trailing_mapping(const LightnessStats& measured);

  // Trailing: the frame processed or mapped at its push. Centred: the
  // frames, in Lab, waiting for their window.
  CentredWindow<LightnessStats, Deferred> pending;
};

}  // namespace qc
