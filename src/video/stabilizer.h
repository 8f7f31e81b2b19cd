// Removes camera shake: tracks corners between consecutive frames, keeps the
// cumulative camera path, and warps each frame onto a trailing average of it.
#pragma once

#include <deque>
#include <opencv2/core.hpp>
#include <vector>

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
  // `crop_ratio` is trimmed at each side (below 0.5); `smoothing_radius`
  // earlier positions are averaged with the current one (at least 1).
  explicit ProStabilizer(double crop_ratio = 0.05, int smoothing_radius = 30);

  // Takes an 8-bit RGB frame and returns a new one of the same size. Frames
  // come once each, in video order, all of one size. OpenCV errors of the
  // conversion, detection, flow, warp and resize propagate and leave the
  // instance as it was before the call.
  cv::Mat process(const cv::Mat& rgb);

  // The motion measured between the last frame and the one before it (zero
  // when it was rejected or could not be measured).
  const RigidMotion& last_motion() const { return motion; }
  // The shift and rotation that the last frame was warped by.
  const RigidMotion& last_correction() const { return correction; }

 private:
  RigidMotion estimate_motion(const cv::Mat& gray, bool is_night) const;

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
};

}  // namespace qc
