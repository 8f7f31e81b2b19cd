// Removes camera shake: tracks corners between consecutive frames, keeps the
// cumulative camera path, and warps each frame onto an average of it, either
// trailing (the frame and those before it) or centred on the frame.
#pragma once

#include <cstddef>
#include <deque>
#include <opencv2/core.hpp>
#include <vector>

#include "video/centred_window.h"

namespace qc {

// A rigid motion or position: shift in pixels, rotation in radians.
struct RigidMotion {
  double dx = 0.0;
  double dy = 0.0;
  double da = 0.0;
};

// Motions larger than these (in either shift component, or in angle) are
// taken for tracking failures; the comparisons are strict.
struct MotionLimits {
  double max_shift;
  double max_rot;
};

inline constexpr MotionLimits kDayLimits{100.0, 0.1};
inline constexpr MotionLimits kNightLimits{20.0, 0.005};

// True when every component lies strictly inside the limits.
bool motion_within(const RigidMotion& motion, const MotionLimits& limits);

// At night only the lower part of the frame is searched for corners, the upper
// part being mostly dark sky: 0 above row int(rows * 0.4), 255 from it on.
cv::Mat night_corner_mask(int rows, int cols);

class ProStabilizer {
 public:
  // `crop_ratio` is trimmed at each side (below 0.5). Trailing smoothing
  // averages `smoothing_radius` earlier positions with the current one (at
  // least 1); centred smoothing averages a window of the same length,
  // smoothing_radius / 2 positions on either side.
  explicit ProStabilizer(double crop_ratio = 0.05, int smoothing_radius = 30,
                         Smoothing smoothing = Smoothing::trailing);

  // Trailing smoothing only. Takes an 8-bit RGB frame and returns a new one
  // of the same size. Frames come once each, in video order, all of one
  // size. OpenCV errors of the conversion, detection, flow, warp and resize
  // propagate and leave the instance as it was before the call.
  cv::Mat process(const cv::Mat& rgb);

  // Either smoothing: frames go in with push and come out, in the same
  // order, with take. Trailing: each frame is ready as soon as it is pushed.
  // Centred: a frame is ready once smoothing_radius / 2 frames have followed
  // it; at the end of the sequence take() hands out the rest, each over a
  // window shrunk to the frames left after it.
  //
  // push measures the frame's motion and keeps the frame (its pixels are
  // shared, not copied, until taken: the caller must not write into them).
  // Its errors leave the instance as it was. take's errors (warp, resize)
  // lose that one frame and keep the rest.
  void push(cv::Mat rgb);
  bool ready() const;
  std::size_t held() const;
  cv::Mat take();

  // The motion measured between the last frame and the one before it (zero
  // when it was rejected or could not be measured).
  const RigidMotion& last_motion() const { return motion; }
  // The shift and rotation that the last frame was warped by.
  const RigidMotion& last_correction() const { return correction; }

 private:
  RigidMotion estimate_motion(const cv::Mat& gray, bool is_night) const;
  struct Measurement {
    cv::Mat gray;
    RigidMotion motion;    // from the previous frame
    RigidMotion position;  // of the camera after this frame
  };
  // Changes nothing, so that a failure leaves the instance as it was.
  Measurement measure(const cv::Mat& rgb) const;
  void commit(Measurement&& measured);
  cv::Mat warp_and_crop(const cv::Mat& rgb, const RigidMotion& diff) const;

  cv::Mat prev_gray;
  int smoothing_radius;
  double crop_ratio;
  // The next window reads only the last smoothing_radius positions, so older
  // ones are dropped.
  std::deque<RigidMotion> trajectory;
  double current_x = 0.0;
  double current_y = 0.0;
  double current_a = 0.0;
  static constexpr int night_threshold = 40;

  RigidMotion motion;
  RigidMotion correction;

  Smoothing smoothing;
  // Trailing: the frame processed at its push. Centred: the frames waiting for their window, with their
  // positions.
  CentredWindow<RigidMotion, cv::Mat> pending;
};

}  // namespace qc
