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

#include "video/corners.h"

namespace qc {
namespace {

constexpr int kMaxCorners = 200;
constexpr double kFeatureQuality = 0.01;
constexpr double kMinCornerDistance = 30.0;
// With this many point pairs or fewer, a fit is too easily fooled by a few
// bad tracks to be trusted.
constexpr std::size_t kTooFewPoints = 10;
constexpr double kNightMaskStart = 0.4;
// A fixed camera's frame is held to a reference when at least this share of
// the reference's corners fit it; below it, a frame fit to be a reference
// takes over (the scene has changed too much to be matched on).
constexpr double kReferenceKeptShare = 0.5;
// A corner counts for a fit to a reference when the fit carries it within
// this many pixels of where it was tracked to: a still scene's corners are
// found again to a fraction of a pixel, while the tracker, where the scene
// has changed, settles on whatever lies near, which a wider tolerance lets
// tilt the fit.
constexpr double kReferenceFitThreshold = 1.0;
// A new reference is placed by the kept reference it fits best, with at
// least this share of that reference's corners.
constexpr double kRenewalKeptShare = 0.2;
// Corners closer than this to the frame's edge are not expected to be found.
constexpr double kEdgeRoom = 8.0;
// Earlier references kept besides the first, so that the scene of the day
// is found again after a dusk or a change of weather made a new one.
constexpr std::size_t kKeptReferences = 8;
// A frame below this share of the references' contrast or sharpness is too
// foggy or blurred to become a reference; the first needs this grey spread.
constexpr double kReferenceQualityShare = 0.5;
constexpr double kMinReferenceContrast = 4.0;
// Frames are matched at one spread of grey, whatever their exposure.
constexpr double kMatchingSpread = 48.0;
constexpr double kMatchingMean = 128.0;
// How far outside the source frame a sample may fall and still count as
// covered, in pixels.
constexpr double kCoverTolerance = 0.01;
// A fixed camera's match is refined on the whole picture (ECC), on frames
// reduced to at most this many pixels a side; where the refinement and the
// corners' fit disagree by more than kMaxDisagreement pixels of the full
// frame at any corner of it, the match is not trusted.
constexpr int kRefineMaxSide = 640;
constexpr double kMaxDisagreement = 1.0;
constexpr int kRefineIterations = 40;
constexpr double kRefineEpsilon = 1e-3;
// Where the corners' fit and the whole picture disagree, the picture is
// compared again on the areas that still look as they did: cells of this
// many reduced pixels whose mean grey differs from the reference's by less
// than kChangedGrey (of the matching spread) once placed by the corners. At
// least kMinUnchangedShare of the picture must remain.
constexpr int kChangeCell = 16;
constexpr double kChangedGrey = 0.25 * kMatchingSpread;
constexpr double kMinUnchangedShare = 0.3;
// The corner tracker follows a corner some 30 pixels at most. Where fewer
// than kSureShare of the reference's corners in view agree on its fit, the
// whole picture's shift (phase correlation on frames reduced to at most
// kCoarseMaxSide pixels a side) seeds it again, when that shift is more than
// kMinSeedShift pixels of the full frame and its peak stands out
// (kMinSeedResponse).
constexpr int kCoarseMaxSide = 256;
constexpr double kSureShare = 0.8;
constexpr double kMinSeedShift = 6.0;
constexpr double kMinSeedResponse = 0.05;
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

// A frame that needs no more warp, or whose warp is decided when it is taken.
ProStabilizer::Deferred finished(cv::Mat frame) {
  return {std::move(frame), ProStabilizer::Deferred::Warp::none, {}};
}

RigidMotion motion_of(const cv::Matx23d& m) { return {m(0, 2), m(1, 2), std::atan2(m(1, 0), m(0, 0))}; }

struct Fit {
  RigidMotion motion;  // scale dropped
  int inliers = 0;
};

// The rigid motion carrying `from` onto `to`, by RANSAC; absent when too few
// pairs or no fit. A failed fit means the motion is unknown.
std::optional<Fit> fit_rigid(const std::vector<cv::Point2f>& from, const std::vector<cv::Point2f>& to,
                             double threshold = 3.0) {
  if (from.size() <= kTooFewPoints) return std::nullopt;
  try {
    std::vector<unsigned char> inliers;
    const cv::Mat m = cv::estimateAffinePartial2D(from, to, inliers, cv::RANSAC, threshold);
    if (m.empty()) return std::nullopt;
    return Fit{{m.at<double>(0, 2), m.at<double>(1, 2), std::atan2(m.at<double>(1, 0), m.at<double>(0, 0))},
               cv::countNonZero(inliers)};
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
}

// The corners of `from` found again in `to`, as pairs; with a `seed`, each
// corner is looked for that far from where it was.
void track(const cv::Mat& from_gray, const cv::Mat& to_gray, const std::vector<cv::Point2f>& corners,
           std::vector<cv::Point2f>& from, std::vector<cv::Point2f>& to,
           const std::optional<cv::Point2f>& seed = std::nullopt) {
  std::vector<cv::Point2f> tracked;
  std::vector<unsigned char> status;
  std::vector<float> error;
  if (seed) {
    tracked.reserve(corners.size());
    for (const cv::Point2f& c : corners) tracked.push_back(c + *seed);
    cv::calcOpticalFlowPyrLK(from_gray, to_gray, corners, tracked, status, error, cv::Size(21, 21), 3,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01),
                             cv::OPTFLOW_USE_INITIAL_FLOW);
  } else {
    cv::calcOpticalFlowPyrLK(from_gray, to_gray, corners, tracked, status, error);
  }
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
  thread_corner_detector().find(gray, mask, kMaxCorners, kFeatureQuality, kMinCornerDistance, corners);
  return corners;
}

FrameQuality quality_of(const cv::Mat& gray) {
  FrameQuality q;
  cv::Scalar mean;
  cv::Scalar deviation;
  cv::meanStdDev(gray, mean, deviation);
  q.mean = mean[0];
  q.contrast = deviation[0];
  cv::Mat edges;
  cv::Laplacian(gray, edges, CV_16S);
  q.sharpness = cv::mean(cv::abs(edges))[0];
  return q;
}

// The grey brought to one mean and spread, so that a dusk or a dim frame is
// matched on the scene's structure, not on its exposure.
cv::Mat for_matching(const cv::Mat& gray, const FrameQuality& q) {
  const double gain = kMatchingSpread / std::max(q.contrast, 1.0);
  cv::Mat out;
  gray.convertTo(out, CV_8U, gain, kMatchingMean - gain * q.mean);
  return out;
}

cv::Mat reduced(const cv::Mat& gray, int max_side) {
  const double scale = std::min(1.0, static_cast<double>(max_side) / std::max(gray.cols, gray.rows));
  if (scale >= 1.0) return gray;
  cv::Mat out;
  cv::resize(gray, out,
             cv::Size(std::max(1, cvRound(gray.cols * scale)), std::max(1, cvRound(gray.rows * scale))), 0.0,
             0.0, cv::INTER_AREA);
  return out;
}

cv::Mat reduced_for_refining(const cv::Mat& gray) { return reduced(gray, kRefineMaxSide); }

// The grey reduced for the coarse shift, as floats faded towards the edges
// (a Hanning window), so that the frame's borders make no false peak.
cv::Mat reduced_for_seeding(const cv::Mat& gray) {
  cv::Mat out;
  reduced(gray, kCoarseMaxSide).convertTo(out, CV_32F);
  cv::Mat window;
  cv::createHanningWindow(window, out.size(), CV_32F);
  return out.mul(window);
}

// The shift carrying the reference's picture onto the frame's, in pixels of
// the full frame (`full`): absent when no peak stands out.
std::optional<cv::Point2f> coarse_shift(const cv::Mat& ref_coarse, const cv::Mat& frame_coarse,
                                        cv::Size full) {
  // Both are faded already: with a window, phaseCorrelate would multiply it
  // into its inputs in place where their size suits the transform.
  double response = 0.0;
  const cv::Point2d shift = cv::phaseCorrelate(ref_coarse, frame_coarse, cv::noArray(), &response);
  if (!(response >= kMinSeedResponse)) return std::nullopt;
  const double s = static_cast<double>(full.width) / ref_coarse.cols;
  return cv::Point2f(static_cast<float>(shift.x * s), static_cast<float>(shift.y * s));
}

// `moved` (reference pixels to frame pixels) in the pixels of frames reduced
// by `s`.
cv::Mat scaled_warp(const cv::Matx23d& moved, double s) {
  return (cv::Mat_<float>(2, 3) << moved(0, 0), moved(0, 1), moved(0, 2) * s, moved(1, 0), moved(1, 1),
          moved(1, 2) * s);
}

// Where the reduced frame still looks as the reference does once `moved`
// (reference to frame, full pixels) places the reference on it: 255 there, 0
// where the scene has changed or the reference does not reach. Empty when
// too little is left to be compared on.
cv::Mat unchanged_areas(const cv::Mat& ref_small, const cv::Mat& frame_small, cv::Size full,
                        const cv::Matx23d& moved) {
  const double s = static_cast<double>(ref_small.cols) / full.width;
  const cv::Mat warp = scaled_warp(moved, s);
  cv::Mat placed;
  cv::warpAffine(ref_small, placed, warp, frame_small.size(), cv::INTER_LINEAR);
  cv::Mat reached;
  cv::warpAffine(cv::Mat(ref_small.size(), CV_8U, cv::Scalar(255)), reached, warp, frame_small.size(),
                 cv::INTER_NEAREST);
  cv::Mat a;
  cv::Mat b;
  cv::GaussianBlur(frame_small, a, cv::Size(0, 0), 2.0);
  cv::GaussianBlur(placed, b, cv::Size(0, 0), 2.0);
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  const cv::Size cells(std::max(1, frame_small.cols / kChangeCell),
                       std::max(1, frame_small.rows / kChangeCell));
  cv::Mat per_cell;
  cv::resize(difference, per_cell, cells, 0.0, 0.0, cv::INTER_AREA);
  cv::Mat unchanged = per_cell < kChangedGrey;
  cv::resize(unchanged, unchanged, frame_small.size(), 0.0, 0.0, cv::INTER_NEAREST);
  unchanged &= reached;
  if (cv::countNonZero(unchanged) < kMinUnchangedShare * static_cast<double>(unchanged.total())) return {};
  return unchanged;
}

// `moved` (reference pixels to frame pixels) refined by ECC between the
// reduced pictures, on the frame's `areas` (all when empty); absent when ECC
// fails or does not settle.
std::optional<cv::Matx23d> refined(const cv::Mat& ref_small, const cv::Mat& frame_small, cv::Size full,
                                   const cv::Matx23d& moved, const cv::Mat& areas = {}) {
  const double s = static_cast<double>(ref_small.cols) / full.width;
  cv::Mat warp = scaled_warp(moved, s);
  try {
    const cv::TermCriteria until(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, kRefineIterations,
                                 kRefineEpsilon);
    if (areas.empty())
      cv::findTransformECC(ref_small, frame_small, warp, cv::MOTION_EUCLIDEAN, until, cv::noArray(), 5);
    else
      cv::findTransformECC(ref_small, frame_small, warp, cv::MOTION_EUCLIDEAN, until, areas, 5);
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
  const cv::Matx23d out(warp.at<float>(0, 0), warp.at<float>(0, 1), warp.at<float>(0, 2) / s,
                        warp.at<float>(1, 0), warp.at<float>(1, 1), warp.at<float>(1, 2) / s);
  for (int k = 0; k < 6; ++k)
    if (!std::isfinite(out.val[k])) return std::nullopt;
  return out;
}

// The largest distance between where `a` and `b` carry the frame's corners.
double disagreement(const cv::Matx23d& a, const cv::Matx23d& b, cv::Size size) {
  double worst = 0.0;
  for (const double x : {0.0, size.width - 1.0}) {
    for (const double y : {0.0, size.height - 1.0}) {
      const cv::Point2d pa(a(0, 0) * x + a(0, 1) * y + a(0, 2), a(1, 0) * x + a(1, 1) * y + a(1, 2));
      const cv::Point2d pb(b(0, 0) * x + b(0, 1) * y + b(0, 2), b(1, 0) * x + b(1, 1) * y + b(1, 2));
      worst = std::max(worst, cv::norm(pa - pb));
    }
  }
  return worst;
}

}  // namespace

double crop_to_cover(const cv::Matx23d& source_of, cv::Size size) {
  const double w = size.width;
  const double h = size.height;
  // Whether the pixel centres at the corners of the kept region come from
  // inside the source frame (a rigid map carries the rectangle onto a
  // rectangle, so its corners decide).
  const auto covered = [&](double r) {
    const double xs[2] = {w * r, w * (1.0 - r) - 1.0};
    const double ys[2] = {h * r, h * (1.0 - r) - 1.0};
    for (const double x : xs) {
      for (const double y : ys) {
        const double sx = source_of(0, 0) * x + source_of(0, 1) * y + source_of(0, 2);
        const double sy = source_of(1, 0) * x + source_of(1, 1) * y + source_of(1, 2);
        // Written so that NaN fails.
        if (!(sx >= -kCoverTolerance && sx <= w - 1.0 + kCoverTolerance && sy >= -kCoverTolerance &&
              sy <= h - 1.0 + kCoverTolerance))
          return false;
      }
    }
    return true;
  };
  if (covered(0.0)) return 0.0;
  double lo = 0.0;
  double hi = 0.5;
  if (!covered(hi - 1e-9)) return hi;
  for (int k = 0; k < 40; ++k) {
    const double mid = (lo + hi) / 2.0;
    (covered(mid) ? hi : lo) = mid;
  }
  return hi;
}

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

namespace {

// The motion carrying `prev_gray` onto `gray`: zero when it cannot be
// measured or lies beyond the limits.
RigidMotion motion_between(const cv::Mat& prev_gray, const cv::Mat& gray, bool is_night) {
  const std::vector<cv::Point2f> prev_points = corners_of(prev_gray, is_night);
  if (prev_points.size() <= kTooFewPoints) return {};
  std::vector<cv::Point2f> from;
  std::vector<cv::Point2f> to;
  track(prev_gray, gray, prev_points, from, to);
  const std::optional<Fit> fit = fit_rigid(from, to);
  if (!fit || !motion_within(fit->motion, is_night ? kNightLimits : kDayLimits)) return {};
  return fit->motion;
}

}  // namespace

cv::Mat ProStabilizer::grey_of(const cv::Mat& rgb) {
  // RGB2GRAY would also take four channels or other depths, which the warp
  // would then carry into the output.
  CV_CheckTypeEQ(rgb.type(), CV_8UC3, "stabilizer expects an 8-bit RGB frame");
  cv::Mat gray;
  cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
  return gray;
}

ProStabilizer::Analysis ProStabilizer::analyse(cv::Mat gray, const cv::Mat& prev_gray) {
  Analysis a;
  a.gray = std::move(gray);
  const bool is_night = cv::mean(a.gray)[0] < night_threshold;
  if (!prev_gray.empty()) a.motion = motion_between(prev_gray, a.gray, is_night);
  a.against = prev_gray;
  return a;
}

ProStabilizer::Measurement ProStabilizer::placed(Analysis&& analysis) const {
  const RigidMotion& d = analysis.motion;
  return {std::move(analysis.gray), d, {current_x + d.dx, current_y + d.dy, current_a + d.da}};
}

ProStabilizer::Measurement ProStabilizer::measure(const cv::Mat& rgb) const {
  return placed(analyse(grey_of(rgb), prev_gray));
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

RigidMotion ProStabilizer::trailing_diff(const RigidMotion& position) const {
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
  return {smoothed.dx - position.dx, smoothed.dy - position.dy, smoothed.da - position.da};
}

void ProStabilizer::commit_trailing(Measurement&& measured, const RigidMotion& diff, cv::Size size) {
  trajectory.push_back(measured.position);
  if (trajectory.size() > static_cast<std::size_t>(smoothing_radius)) trajectory.pop_front();
  commit(std::move(measured));
  correction = diff;
  needed_crop = crop_to_cover(inverse(rigid(diff.da, diff.dx, diff.dy)), size);
}

cv::Mat ProStabilizer::process(const cv::Mat& rgb) {
  if (smoothing != Smoothing::trailing || path != CameraPath::smoothed)
    throw std::logic_error("centred smoothing takes frames with push");
  Measurement measured = measure(rgb);
  const RigidMotion diff = trailing_diff(measured.position);
  cv::Mat out = warp_and_crop(rgb, diff);
  // Everything that could fail has run: commit.
  commit_trailing(std::move(measured), diff, rgb.size());
  return out;
}

std::optional<ProStabilizer::Match> ProStabilizer::match(const Reference& ref, const Pictures& frame,
                                                         const MotionLimits& limits, double share) const {
  const cv::Mat& matching = frame.gray;
  // The share counts the corners that the fit places inside the frame: a
  // camera that drifts takes corners out of view without the scene changing.
  const cv::Rect2d inside(kEdgeRoom, kEdgeRoom, matching.cols - 2.0 * kEdgeRoom,
                          matching.rows - 2.0 * kEdgeRoom);
  const auto needed_for = [&](const cv::Matx23d& moved, double of_share) {
    std::size_t in_view = 0;
    for (const cv::Point2f& c : ref.corners) {
      const cv::Point2d p(moved(0, 0) * c.x + moved(0, 1) * c.y + moved(0, 2),
                          moved(1, 0) * c.x + moved(1, 1) * c.y + moved(1, 2));
      if (inside.contains(p)) ++in_view;
    }
    return std::max(static_cast<int>(kTooFewPoints) + 1,
                    static_cast<int>(std::ceil(of_share * static_cast<double>(in_view))));
  };
  std::vector<cv::Point2f> from;
  std::vector<cv::Point2f> to;
  track(ref.pictures.gray, matching, ref.corners, from, to);
  std::optional<Fit> fit = fit_rigid(from, to, kReferenceFitThreshold);
  if (!fit || fit->inliers < needed_for(rigid(fit->motion.da, fit->motion.dx, fit->motion.dy), kSureShare)) {
    // A bump beyond the tracker's reach (which may leave a few corners
    // caught on the wrong blocks in one false fit): the corners are looked
    // for again where the whole picture's shift puts them, and the fit that
    // more of them agree on wins.
    const std::optional<cv::Point2f> seed = coarse_shift(ref.pictures.coarse, frame.coarse, matching.size());
    if (seed && cv::norm(*seed) > kMinSeedShift) {
      track(ref.pictures.gray, matching, ref.corners, from, to, seed);
      const std::optional<Fit> seeded = fit_rigid(from, to, kReferenceFitThreshold);
      if (seeded && (!fit || seeded->inliers > fit->inliers)) fit = seeded;
    }
  }
  if (!fit) return std::nullopt;
  cv::Matx23d moved = rigid(fit->motion.da, fit->motion.dx, fit->motion.dy);
  Match m{compose(moved, ref.pose), fit->inliers, false};
  // The limits hold for the motion since the previous frame, as in
  // smoothed mode; a larger jump is taken for a false match.
  m.accepted = fit->inliers >= needed_for(moved, share) &&
               motion_within(motion_of(compose(m.pose, inverse(prev_pose))), limits);
  if (!m.accepted) return m;
  // The corners' fit is good to a pixel or so; the whole picture places the
  // frame to a fraction of one. Where the two disagree, either the corners
  // were tracked onto the wrong block or matched against a reference of
  // another light, or much of the scene has changed (a building site) and
  // pulls the picture's fit away: the picture is compared again on the areas
  // that the corners' fit shows unchanged. Only where that too disagrees is
  // the match not trusted, and the frame keeps the last good alignment.
  std::optional<cv::Matx23d> fine = refined(ref.pictures.small, frame.small, matching.size(), moved);
  if (!fine || disagreement(*fine, moved, matching.size()) > kMaxDisagreement) {
    const cv::Mat areas = unchanged_areas(ref.pictures.small, frame.small, matching.size(), moved);
    fine = areas.empty() ? std::nullopt
                         : refined(ref.pictures.small, frame.small, matching.size(), moved, areas);
  }
  if (!fine || disagreement(*fine, moved, matching.size()) > kMaxDisagreement) {
    m.accepted = false;
    m.inaccurate = true;
    return m;
  }
  moved = rigid(std::atan2((*fine)(1, 0), (*fine)(0, 0)), (*fine)(0, 2), (*fine)(1, 2));
  m.pose = compose(moved, ref.pose);
  m.accepted = motion_within(motion_of(compose(m.pose, inverse(prev_pose))), limits);
  return m;
}

bool ProStabilizer::fit_for_reference(const FrameQuality& q, bool is_night) const {
  if (is_night || q.contrast < kMinReferenceContrast) return false;
  // Against the best the references have shown: a foggy or blurred frame
  // would place the frames after it badly.
  for (const Reference& ref : references) {
    if (q.contrast < kReferenceQualityShare * ref.quality.contrast ||
        q.sharpness < kReferenceQualityShare * ref.quality.sharpness)
      return false;
  }
  return true;
}

void ProStabilizer::push_fixed(cv::Mat rgb) {
  CV_CheckTypeEQ(rgb.type(), CV_8UC3, "stabilizer expects an 8-bit RGB frame");
  if (!prev_gray.empty() && rgb.size() != prev_gray.size())
    CV_Error(cv::Error::StsBadSize, "frame size changed");
  cv::Mat gray;
  cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
  const FrameQuality q = quality_of(gray);
  const bool is_night = q.mean < night_threshold;
  const MotionLimits limits = is_night ? kNightLimits : kDayLimits;
  const cv::Mat matching = for_matching(gray, q);
  const cv::Mat small = reduced_for_refining(matching);
  // The coarse picture from the reduced one: the full frame would cost more
  // to reduce than the rest of the seeding.
  const Pictures pictures{matching, small, reduced_for_seeding(small)};

  // A frame that fits no reference keeps the last alignment: too dark,
  // foggy or blurred frames are carried, not measured against their
  // neighbours, so that no error builds up from frame to frame.
  cv::Matx23d pose = prev_pose;
  std::optional<std::size_t> held_by;
  std::optional<Match> current_match;
  std::optional<Match> best;
  bool inaccurate = false;
  // The current reference first, then the others, newest first.
  std::vector<std::size_t> order;
  if (!references.empty()) order.push_back(current);
  for (std::size_t k = references.size(); k-- > 0;)
    if (k != current) order.push_back(k);
  for (const std::size_t k : order) {
    const std::optional<Match> m = match(references[k], pictures, limits, kReferenceKeptShare);
    if (k == current) current_match = m;
    if (!m) continue;
    if (m->accepted) {
      pose = m->pose;
      held_by = k;
      break;
    }
    inaccurate = inaccurate || m->inaccurate;
    if (!best || m->inliers > best->inliers) best = m;
  }

  std::optional<Reference> new_reference;
  std::optional<ReferenceRenewal> renewed;
  // A frame whose corners fit a reference but whose picture does not is
  // neither placed nor made a reference: it keeps the last alignment.
  if (!held_by && !inaccurate && fit_for_reference(q, is_night)) {
    std::vector<cv::Point2f> corners = corners_of(matching, false);
    if (corners.size() > kTooFewPoints) {
      if (!references.empty()) {
        // Placed by the reference it fits best, never by the frame before
        // it, so that renewals do not walk. A frame that fits none (a cut)
        // keeps the last alignment.
        for (const std::size_t k : order) {
          const std::optional<Match> m = match(references[k], pictures, limits, kRenewalKeptShare);
          if (m && m->accepted && (!best || !best->accepted || m->inliers > best->inliers)) best = m;
        }
        if (best && best->accepted) {
          pose = best->pose;
        } else if (prev_placed) {
          // Too few corners in view for any reference: from the frame
          // before, which a reference placed.
          const RigidMotion step = motion_between(prev_gray, gray, is_night);
          pose = compose(rigid(step.da, step.dx, step.dy), prev_pose);
        }
        renewed = ReferenceRenewal{current_match ? current_match->inliers : 0,
                                   static_cast<int>(references[current].corners.size())};
      }
      new_reference = Reference{pictures, std::move(corners), pose, q};
    }
  }
  const RigidMotion step = motion_of(compose(pose, inverse(prev_pose)));
  // The frame is brought back to where the first reference saw the scene.
  const cv::Matx23d back = inverse(pose);
  cv::Mat out = warp_once(rgb, back);

  // Everything that could fail has run: commit.
  if (held_by) current = *held_by;
  if (new_reference) {
    // The first reference stays; the oldest of the others makes room.
    if (references.size() > kKeptReferences) references.erase(references.begin() + 1);
    references.push_back(std::move(*new_reference));
    current = references.size() - 1;
  }
  if (renewed) {
    renewal = *renewed;
    ++renewals;
  }
  // At night a carried frame is the rule, not news.
  if (!held_by && inaccurate && !is_night) ++inaccurate_frames;
  prev_pose = pose;
  prev_placed = held_by.has_value() || new_reference.has_value();
  prev_gray = std::move(gray);
  motion = step;
  correction = motion_of(back);
  needed_crop = crop_to_cover(pose, rgb.size());
  pending.push({}, finished(std::move(out)));
}

void ProStabilizer::push(cv::Mat rgb) {
  if (path == CameraPath::fixed) {
    push_fixed(std::move(rgb));
    return;
  }
  if (smoothing == Smoothing::trailing) {
    pending.push({}, finished(process(rgb)));
    return;
  }
  Measurement measured = measure(rgb);
  pending.push(measured.position, finished(std::move(rgb)));
  commit(std::move(measured));
}

void ProStabilizer::push_measured(cv::Mat rgb, Analysis analysis) {
  if (path != CameraPath::smoothed) throw std::logic_error("a fixed camera takes frames with push");
  if (analysis.against.data != prev_gray.data || analysis.against.size() != prev_gray.size())
    analysis = analyse(grey_of(rgb), prev_gray);
  Measurement measured = placed(std::move(analysis));
  if (smoothing == Smoothing::trailing) {
    const RigidMotion diff = trailing_diff(measured.position);
    const cv::Size size = rgb.size();
    pending.push({}, {std::move(rgb), Deferred::Warp::shift_then_crop, diff});
    commit_trailing(std::move(measured), diff, size);
    return;
  }
  pending.push(measured.position, finished(std::move(rgb)));
  commit(std::move(measured));
}

bool ProStabilizer::ready() const { return pending.ready(); }

std::size_t ProStabilizer::held() const { return pending.held(); }

ProStabilizer::Deferred ProStabilizer::take_deferred() {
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
  correction = diff;
  needed_crop = crop_to_cover(inverse(rigid(diff.da, diff.dx, diff.dy)), taken.frame.frame.size());
  return {std::move(taken.frame.frame), Deferred::Warp::once, diff};
}

cv::Mat ProStabilizer::render(const Deferred& deferred) const {
  switch (deferred.warp) {
    case Deferred::Warp::shift_then_crop:
      return warp_and_crop(deferred.frame, deferred.diff);
    case Deferred::Warp::once:
      return warp_once(deferred.frame, rigid(deferred.diff.da, deferred.diff.dx, deferred.diff.dy));
    case Deferred::Warp::none:
      break;
  }
  return deferred.frame;
}

cv::Mat ProStabilizer::take() { return render(take_deferred()); }

}  // namespace qc
