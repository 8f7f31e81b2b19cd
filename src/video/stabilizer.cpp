#include "video/stabilizer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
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

ProStabilizer::ProStabilizer(double crop_ratio, int smoothing_radius, Smoothing smoothing)
    : smoothing_radius(smoothing_radius),
      crop_ratio(crop_ratio),
      smoothing(smoothing),
      pending(smoothing == Smoothing::trailing
                  ? 0
                  : static_cast<std::size_t>(std::max(smoothing_radius, 0) / 2)) {
  if (smoothing_radius < 1) throw std::invalid_argument("smoothing radius must be at least 1");
  // Also refuses NaN; at 0.5 or more nothing of the frame would remain.
  if (!(crop_ratio < 0.5)) throw std::invalid_argument("crop ratio must be below 0.5");
}

RigidMotion ProStabilizer::estimate_motion(const cv::Mat& gray, bool is_night) const {
  const MotionLimits limits = is_night ? kNightLimits : kDayLimits;
  cv::Mat mask;
  if (is_night) mask = night_corner_mask(prev_gray.rows, prev_gray.cols);

  std::vector<cv::Point2f> prev_points;
  cv::goodFeaturesToTrack(prev_gray, prev_points, kMaxCorners, kFeatureQuality, kMinCornerDistance, mask);
  if (prev_points.size() <= kTooFewPoints) return {};

  std::vector<cv::Point2f> tracked;
  std::vector<unsigned char> status;
  std::vector<float> error;
  cv::calcOpticalFlowPyrLK(prev_gray, gray, prev_points, tracked, status, error);

  std::vector<cv::Point2f> from;
  std::vector<cv::Point2f> to;
  from.reserve(prev_points.size());
  to.reserve(prev_points.size());
  for (std::size_t k = 0; k < status.size(); ++k) {
    if (status[k] != 1) continue;
    from.push_back(prev_points[k]);
    to.push_back(tracked[k]);
  }
  if (from.size() <= kTooFewPoints) return {};

  // A failed fit means the frame's motion is unknown, which is treated as no
  // motion rather than as a lost frame.
  try {
    const cv::Mat m = cv::estimateAffinePartial2D(from, to, cv::noArray(), cv::RANSAC);
    if (m.empty()) return {};
    const RigidMotion found{m.at<double>(0, 2), m.at<double>(1, 2),
                            std::atan2(m.at<double>(1, 0), m.at<double>(0, 0))};
    return motion_within(found, limits) ? found : RigidMotion{};
  } catch (const cv::Exception&) {
    return {};
  }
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

cv::Mat ProStabilizer::process(const cv::Mat& rgb) {
  if (smoothing != Smoothing::trailing) throw std::logic_error("centred smoothing takes frames with push");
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

void ProStabilizer::push(cv::Mat rgb) {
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
  if (smoothing == Smoothing::trailing) return std::move(taken.frame);
  RigidMotion smoothed;
  for (const RigidMotion& p : taken.window) {
    smoothed.dx += p.dx;
    smoothed.dy += p.dy;
    smoothed.da += p.da;
  }
  const auto count = static_cast<double>(taken.window.size());
  const RigidMotion diff{smoothed.dx / count - taken.own.dx, smoothed.dy / count - taken.own.dy,
                         smoothed.da / count - taken.own.da};
  cv::Mat out = warp_and_crop(taken.frame, diff);
  correction = diff;
  return out;
}

}  // namespace qc
