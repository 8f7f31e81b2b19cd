// Removes camera shake: tracks corners between consecutive frames, keeps the
// cumulative camera path, and warps each frame onto an average of it, either
// trailing (the frame and those before it) or centred on the frame. For a
// camera that never moves on purpose it can instead align every frame to one
// reference frame, which takes slow drift away with the shake.
#pragma once

#include <cstddef>
#include <deque>
#include <opencv2/core.hpp>
#include <optional>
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

// What the stabilizer holds the picture to.
enum class CameraPath {
  // An average of the camera's path around each frame: pans pass, shake goes.
  smoothed,
  // One reference frame: the first clear daylight frame with enough
  // corners. A frame that fits no reference keeps the last alignment (a
  // night, fog, a blurred frame); a clear frame that fits no reference well
  // becomes a new one (the scene has changed), placed by the reference it
  // fits best. Earlier references are kept and tried again.
  fixed,
};

// A reference frame replaced by a new one (fixed camera): how many of the old
// reference's corners the new frame matched, of how many it had.
struct ReferenceRenewal {
  int matched = 0;
  int corners = 0;
};

// How a frame lends itself to matching: its grey level, spread and edges.
struct FrameQuality {
  double mean = 0.0;
  double contrast = 0.0;   // standard deviation of the grey
  double sharpness = 0.0;  // mean absolute Laplacian
};

// The smallest crop ratio (0 to 0.5) whose kept region, carried through
// `source_of` (from output pixels, before the crop's zoom, to the source
// frame's pixels), takes every pixel from inside the source frame: the crop
// that hides the black border a warp leaves. 0.5 when no crop does.
double crop_to_cover(const cv::Matx23d& source_of, cv::Size size);

class ProStabilizer {
 public:
  // What a frame gives without the stabilizer's state: its grey, and the
  // motion from `against` (the grey of the frame before it; empty for the
  // first frame). Worked out ahead, on any thread, by analyse.
  struct Analysis {
    cv::Mat gray;
    RigidMotion motion;
    cv::Mat against;
  };
  // A frame handed out with its warp still to apply (render), so that the
  // resampling can run on another thread than the smoothing.
  struct Deferred {
    cv::Mat frame;
    enum class Warp { none, shift_then_crop, once } warp = Warp::none;
    RigidMotion diff;
  };

  // Thread-safe: they read nothing but their arguments. grey_of refuses
  // anything but 8-bit RGB, which the warp would carry into the output.
  static cv::Mat grey_of(const cv::Mat& rgb);
  static Analysis analyse(cv::Mat gray, const cv::Mat& prev_gray);

  // `crop_ratio` is trimmed at each side (below 0.5). Trailing smoothing
  // averages `smoothing_radius` earlier positions with the current one (at
  // least 1); centred smoothing averages a window of the same length,
  // smoothing_radius / 2 positions on either side.
  // With CameraPath::fixed the smoothing and its radius play no part: each
  // frame is ready as soon as it is pushed.
  explicit ProStabilizer(double crop_ratio = 0.05, int smoothing_radius = 30,
                         Smoothing smoothing = Smoothing::trailing, CameraPath path = CameraPath::smoothed);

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

  // Smoothed camera path only: push with the frame's analysis worked out
  // ahead, and take without the warp applied. An analysis made against
  // another grey than this instance's last frame (a frame lost on the way,
  // a renewal) is made again here. The output of render(take_deferred()) is
  // the same as take()'s, pixel for pixel; but the state moves on at
  // push_measured even if the later render fails.
  void push_measured(cv::Mat rgb, Analysis analysis);
  Deferred take_deferred();
  // Thread-safe on a const instance.
  cv::Mat render(const Deferred& deferred) const;

  // The motion measured between the last frame and the one before it (zero
  // when it was rejected or could not be measured).
  const RigidMotion& last_motion() const { return motion; }
  // The shift and rotation that the last frame was warped by (about the
  // pixel origin, before the crop).
  const RigidMotion& last_correction() const { return correction; }
  // Fixed camera: how many times a frame has replaced the reference (the
  // first reference not counted), and the last such renewal.
  int renewal_count() const { return renewals; }
  const ReferenceRenewal& last_renewal() const { return renewal; }
  // Fixed camera: daylight frames whose corners fit a reference but whose
  // whole picture placed them elsewhere by more than a pixel; each kept the
  // last good alignment.
  int inaccurate_count() const { return inaccurate_frames; }
  // The crop that would hide the black border of the last frame handed out
  // (crop_to_cover of its warp).
  double crop_needed() const { return needed_crop; }
  // The size of the frames taken in so far (empty before the first).
  cv::Size frame_size() const { return prev_gray.size(); }

 private:
  struct Measurement {
    cv::Mat gray;
    RigidMotion motion;    // from the previous frame
    RigidMotion position;  // of the camera after this frame
  };
  // Changes nothing, so that a failure leaves the instance as it was.
  Measurement measure(const cv::Mat& rgb) const;
  Measurement placed(Analysis&& analysis) const;
  void commit(Measurement&& measured);
  // Trailing: the correction of a frame at `position`, over the positions
  // before it.
  RigidMotion trailing_diff(const RigidMotion& position) const;
  void commit_trailing(Measurement&& measured, const RigidMotion& diff, cv::Size size);
  cv::Mat warp_and_crop(const cv::Mat& rgb, const RigidMotion& diff) const;
  // The warp of `diff` and the crop's zoom in one resampling.
  cv::Mat warp_once(const cv::Mat& rgb, const cv::Matx23d& warp) const;
  void push_fixed(cv::Mat rgb);
  bool fit_for_reference(const FrameQuality& q, bool is_night) const;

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
  CameraPath path;

  // Fixed camera. Poses map the first reference's pixel coordinates to a
  // frame's own.
  // A frame's grey as it is matched.
  struct Pictures {
    cv::Mat gray;    // brought to the matching spread
    cv::Mat small;   // the same, reduced for refining matches
    cv::Mat coarse;  // reduced further, as floats, for the whole picture's shift
  };
  struct Reference {
    Pictures pictures;
    std::vector<cv::Point2f> corners;
    cv::Matx23d pose;
    FrameQuality quality;
  };
  // A frame's pose by one reference, and whether enough of the
  // reference's corners fit it within the mode's limits.
  struct Match {
    cv::Matx23d pose;
    int inliers = 0;
    bool accepted = false;
    // The corners fit, but the whole picture places the frame elsewhere.
    bool inaccurate = false;
  };
  std::optional<Match> match(const Reference& ref, const Pictures& frame, const MotionLimits& limits,
                             double share) const;
  // The first reference, then the latest ones, oldest first.
  std::vector<Reference> references;
  std::size_t current = 0;
  cv::Matx23d prev_pose = cv::Matx23d(1, 0, 0, 0, 1, 0);
  // Whether the previous frame was placed by a reference, not carried.
  bool prev_placed = false;
  ReferenceRenewal renewal;
  int renewals = 0;
  int inaccurate_frames = 0;
  double needed_crop = 0.0;

  // Trailing: the frame processed at its push. Centred: the frames waiting for their window, with their
  // positions.
  CentredWindow<RigidMotion, Deferred> pending;
};

}  // namespace qc
