#include "video/stabilizer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <optional>
#include <stdexcept>
#include <utility>

namespace qc {
namespace {

constexpr int kMaxCorners = 200;
constexpr double kFeatureQuality = 0.01;
constexpr double kMinCornerDistance = 30.0;
// With this many point pairs or fewer, a fit is too easily fooled by a few
// bad tracks to be trusted.
constexpr std::size_t kTooFewPoints = 10;
constexpr double kNightMaskStart = 0.4;
// A fixed camera's reference is renewed when fewer than this share of its
// corners fit a frame: the scene has changed too much to be matched on.
constexpr double kReferenceKeptShare = 0.5;
// The look-ahead and fixed-camera output is resampled once, with this kernel.
constexpr int kSingleWarpInterpolation = cv::INTER_CUBIC;

// Rotation about the pixel origin by `angle`, then the shift.
cv::Matx23d rigid(double angle, double dx, double dy) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  return {c, -s, dx, s, c, dy};
}

// `outer` applied after `inner`.
cv::Matx23d compose(const cv::Matx23d& outer, const cv::Matx23d& inner) {
  const cv::Matx33d o(outer(0, 0), outer(0, 1), outer(0, 2), outer(1, 0), outer(1, 1), outer(1, 2), 0, 0, 1);
  const cv::Matx33d i(inner(0, 0), inner(0, 1), inner(0, 2), inner(1, 0), inner(1, 1), inner(1, 2), 0, 0, 1);
  const cv::Matx33d r = o * i;
  return {r(0, 0), r(0, 1), r(0, 2), r(1, 0), r(1, 1), r(1, 2)};
}

cv::Matx23d inverse(const cv::Matx23d& m) {
  cv::Matx23d out;
  cv::invertAffineTransform(m, out);
  return out;
}

RigidMotion motion_of(const cv::Matx23d& m) { return {m(0, 2), m(1, 2), std::atan2(m(1, 0), m(0, 0))}; }

struct Fit {
  RigidMotion motion;  // scale dropped
  int inliers = 0;
};

// The rigid motion carrying `from` onto `to`, by RANSAC; absent when too few
// pairs or no fit. A failed fit means the motion is unknown.
std::optional<Fit> fit_rigid(const std::vector<cv::Point2f>& from, const std::vector<cv::Point2f>& to) {
  if (from.size() <= kTooFewPoints) return std::nullopt;
  try {
    std::vector<unsigned char> inliers;
    const cv::Mat m = cv::estimateAffinePartial2D(from, to, inliers, cv::RANSAC);
    if (m.empty()) return std::nullopt;
    return Fit{{m.at<double>(0, 2), m.at<double>(1, 2), std::atan2(m.at<double>(1, 0), m.at<double>(0, 0))},
               cv::countNonZero(inliers)};
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
}

// The corners of `from` found again in `to`, as pairs.
void track(const cv::Mat& from_gray, const cv::Mat& to_gray, const std::vector<cv::Point2f>& corners,
           std::vector<cv::Point2f>& from, std::vector<cv::Point2f>& to) {
  std::vector<cv::Point2f> tracked;
  std::vector<unsigned char> status;
  std::vector<float> error;
  cv::calcOpticalFlowPyrLK(from_gray, to_gray, corners, tracked, status, error);
  from.clear();
  to.clear();
  for (std::size_t k = 0; k < status.size(); ++k) {
    if (status[k] != 1) continue;
    from.push_back(corners[k]);
    to.push_back(tracked[k]);
  }
}

std::vector<cv::Point2f> corners_of(const cv::Mat& gray, bool is_night) {
  cv::Mat mask;
  if (is_night) mask = night_corner_mask(gray.rows, gray.cols);
  std::vector<cv::Point2f> corners;
  cv::goodFeaturesToTrack(gray, corners, kMaxCorners, kFeatureQuality, kMinCornerDistance, mask);
  return corners;
}

}  // namespace

bool motion_within(const RigidMotion& motion, const MotionLimits& limits) {
  // Written so that a NaN component fails.
  return std::abs(motion.dx) < limits.max_shift && std::abs(motion.dy) < limits.max_shift &&
         std::abs(motion.da) < limits.max_rot;
}

cv::Mat night_corner_mask(int rows, int cols) {
  cv::Mat mask = cv::Mat::zeros(rows, cols, CV_8UC1);
  const int first_row = static_cast<int>(rows * kNightMaskStart);
  mask.rowRange(first_row, rows).setTo(255);
  return mask;
}

ProStabilizer::ProStabilizer(double crop, int radius, Smoothing mode, CameraPath camera)
    : smoothing_radius(radius),
      crop_ratio(crop),
      smoothing(mode),
      path(camera),
      pending(mode == Smoothing::trailing || camera == CameraPath::fixed
                  ? 0
                  : static_cast<std::size_t>(std::max(radius, 0) / 2)) {
  if (smoothing_radius < 1) throw std::invalid_argument("smoothing radius must be at least 1");
  // Also refuses NaN; at 0.5 or more nothing of the frame would remain.
  if (!(crop_ratio < 0.5)) throw std::invalid_argument("crop ratio must be below 0.5");
}

RigidMotion ProStabilizer::estimate_motion(const cv::Mat& gray, bool is_night) const {
  const std::vector<cv::Point2f> prev_points = corners_of(prev_gray, is_night);
  if (prev_points.size() <= kTooFewPoints) return {};
  std::vector<cv::Point2f> from;
  std::vector<cv::Point2f> to;
  track(prev_gray, gray, prev_points, from, to);
  const std::optional<Fit> fit = fit_rigid(from, to);
  if (!fit || !motion_within(fit->motion, is_night ? kNightLimits : kDayLimits)) return {};
  return fit->motion;
}

ProStabilizer::Measurement ProStabilizer::measure(const cv::Mat& rgb) const {
  // RGB2GRAY would also take four channels or other depths, which the warp
  // would then carry into the output.
  CV_CheckTypeEQ(rgb.type(), CV_8UC3, "stabilizer expects an 8-bit RGB frame");
  Measurement m;
  cv::cvtColor(rgb, m.gray, cv::COLOR_RGB2GRAY);
  const bool is_night = cv::mean(m.gray)[0] < night_threshold;
  if (!prev_gray.empty()) m.motion = estimate_motion(m.gray, is_night);
  m.position = {current_x + m.motion.dx, current_y + m.motion.dy, current_a + m.motion.da};
  return m;
}

void ProStabilizer::commit(Measurement&& measured) {
  current_x = measured.position.dx;
  current_y = measured.position.dy;
  current_a = measured.position.da;
  prev_gray = std::move(measured.gray);
  motion = measured.motion;
}

cv::Mat ProStabilizer::warp_and_crop(const cv::Mat& rgb, const RigidMotion& diff) const {
  const double cos_a = std::cos(diff.da);
  const double sin_a = std::sin(diff.da);
  // About the pixel origin, not the frame centre.
  const cv::Matx23f warp(static_cast<float>(cos_a), static_cast<float>(-sin_a), static_cast<float>(diff.dx),
                         static_cast<float>(sin_a), static_cast<float>(cos_a), static_cast<float>(diff.dy));
  cv::Mat out;
  cv::warpAffine(rgb, out, warp, rgb.size());

  if (crop_ratio > 0.0) {
    const int rows = rgb.rows;
    const int cols = rgb.cols;
    const int p_h = static_cast<int>(rows * crop_ratio);
    const int p_w = static_cast<int>(cols * crop_ratio);
    if (p_h > 0 && p_w > 0) {
      const cv::Mat kept = out(cv::Rect(p_w, p_h, cols - 2 * p_w, rows - 2 * p_h));
      cv::Mat scaled;
      cv::resize(kept, scaled, cv::Size(cols, rows), 0.0, 0.0, cv::INTER_CUBIC);
      out = scaled;
    }
  }
  return out;
}

cv::Mat ProStabilizer::warp_once(const cv::Mat& rgb, const cv::Matx23d& warp) const {
  cv::Matx23d full = warp;
  const int rows = rgb.rows;
  const int cols = rgb.cols;
  const int p_h = crop_ratio > 0.0 ? static_cast<int>(rows * crop_ratio) : 0;
  const int p_w = crop_ratio > 0.0 ? static_cast<int>(cols * crop_ratio) : 0;
  if (p_h > 0 && p_w > 0) {
    // The kept region scaled back to the whole frame, pixel centres on pixel
    // centres as a resize places them.
    const double sx = static_cast<double>(cols) / (cols - 2 * p_w);
    const double sy = static_cast<double>(rows) / (rows - 2 * p_h);
    const cv::Matx23d zoom(sx, 0, sx * (0.5 - p_w) - 0.5, 0, sy, sy * (0.5 - p_h) - 0.5);
    full = compose(zoom, warp);
  }
  cv::Mat out;
  cv::warpAffine(rgb, out, full, rgb.size(), kSingleWarpInterpolation, cv::BORDER_CONSTANT);
  return out;
}

cv::Mat ProStabilizer::process(const cv::Mat& rgb) {
  if (smoothing != Smoothing::trailing || path != CameraPath::smoothed)
    throw std::logic_error("centred smoothing takes frames with push");
  Measurement measured = measure(rgb);
  const RigidMotion position = measured.position;

  // Trailing window: this position and up to smoothing_radius before it.
  RigidMotion smoothed = position;
  const std::size_t earlier = std::min(trajectory.size(), static_cast<std::size_t>(smoothing_radius));
  for (std::size_t k = trajectory.size() - earlier; k < trajectory.size(); ++k) {
    smoothed.dx += trajectory[k].dx;
    smoothed.dy += trajectory[k].dy;
    smoothed.da += trajectory[k].da;
  }
  const auto count = static_cast<double>(earlier + 1);
  smoothed.dx /= count;
  smoothed.dy /= count;
  smoothed.da /= count;

  const RigidMotion diff{smoothed.dx - position.dx, smoothed.dy - position.dy, smoothed.da - position.da};
  cv::Mat out = warp_and_crop(rgb, diff);

  // Everything that could fail has run: commit.
  trajectory.push_back(position);
  if (trajectory.size() > static_cast<std::size_t>(smoothing_radius)) trajectory.pop_front();
  commit(std::move(measured));
  correction = diff;
  return out;
}

void ProStabilizer::push_fixed(cv::Mat rgb) {
  CV_CheckTypeEQ(rgb.type(), CV_8UC3, "stabilizer expects an 8-bit RGB frame");
  if (!prev_gray.empty() && rgb.size() != prev_gray.size())
    CV_Error(cv::Error::StsBadSize, "frame size changed");
  cv::Mat gray;
  cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
  const bool is_night = cv::mean(gray)[0] < night_threshold;
  const MotionLimits limits = is_night ? kNightLimits : kDayLimits;

  cv::Matx23d pose = prev_pose;
  std::optional<Reference> new_reference;
  std::optional<ReferenceRenewal> renewed;
  RigidMotion step;
  if (!reference) {
    // The first frame with enough corners to be matched on.
    std::vector<cv::Point2f> corners = corners_of(gray, is_night);
    if (corners.size() > kTooFewPoints) new_reference = Reference{gray, std::move(corners), pose};
  } else {
    std::vector<cv::Point2f> from;
    std::vector<cv::Point2f> to;
    track(reference->gray, gray, reference->corners, from, to);
    const std::optional<Fit> fit = fit_rigid(from, to);
    const int needed = std::max(static_cast<int>(kTooFewPoints) + 1,
                                static_cast<int>(std::ceil(kReferenceKeptShare * reference->corners.size())));
    bool matched = false;
    if (fit && fit->inliers >= needed) {
      const cv::Matx23d candidate =
          compose(rigid(fit->motion.da, fit->motion.dx, fit->motion.dy), reference->pose);
      // The limits hold for the motion since the previous frame, as in
      // smoothed mode; a larger jump is taken for a false match.
      const RigidMotion since_prev = motion_of(compose(candidate, inverse(prev_pose)));
      if (motion_within(since_prev, limits)) {
        pose = candidate;
        step = since_prev;
        matched = true;
      }
    }
    if (!matched) {
      // Carried on from the previous frame, which this frame still matches,
      // and this frame takes over as the reference.
      step = prev_gray.empty() ? RigidMotion{} : estimate_motion(gray, is_night);
      pose = compose(rigid(step.da, step.dx, step.dy), prev_pose);
      std::vector<cv::Point2f> corners = corners_of(gray, is_night);
      if (corners.size() > kTooFewPoints) {
        new_reference = Reference{gray, std::move(corners), pose};
        renewed = ReferenceRenewal{fit ? fit->inliers : 0, static_cast<int>(reference->corners.size())};
      }
    }
  }
  // The frame is brought back to where the first reference saw the scene.
  const cv::Matx23d back = inverse(pose);
  cv::Mat out = warp_once(rgb, back);

  // Everything that could fail has run: commit.
  if (new_reference) reference = std::move(new_reference);
  if (renewed) {
    renewal = *renewed;
    ++renewals;
  }
  prev_pose = pose;
  prev_gray = std::move(gray);
  motion = step;
  correction = motion_of(back);
  pending.push({}, std::move(out));
}

void ProStabilizer::push(cv::Mat rgb) {
  if (path == CameraPath::fixed) {
    push_fixed(std::move(rgb));
    return;
  }
  if (smoothing == Smoothing::trailing) {
    pending.push({}, process(rgb));
    return;
  }
  Measurement measured = measure(rgb);
  pending.push(measured.position, std::move(rgb));
  commit(std::move(measured));
}

bool ProStabilizer::ready() const { return pending.ready(); }

std::size_t ProStabilizer::held() const { return pending.held(); }

cv::Mat ProStabilizer::take() {
  auto taken = pending.take();
  if (smoothing == Smoothing::trailing || path == CameraPath::fixed) return std::move(taken.frame);
  RigidMotion smoothed;
  for (const RigidMotion& p : taken.window) {
    smoothed.dx += p.dx;
    smoothed.dy += p.dy;
    smoothed.da += p.da;
  }
  const auto count = static_cast<double>(taken.window.size());
  const RigidMotion diff{smoothed.dx / count - taken.own.dx, smoothed.dy / count - taken.own.dy,
                         smoothed.da / count - taken.own.da};
  cv::Mat out = warp_once(taken.frame, rigid(diff.da, diff.dx, diff.dy));
  correction = diff;
  return out;
}

}  // namespace qc
