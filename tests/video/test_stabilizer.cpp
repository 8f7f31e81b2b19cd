#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "video/corners.h"
#include "video/frame_chain.h"
#include "video/stabilizer.h"
#include "video/textured_frames.h"

namespace qc {
namespace {

using test::textured_scene;
using test::view_of;

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

cv::Mat noise_frame(int width, int height) {
  cv::Mat rgb(height, width, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(rgb, cv::RNG::UNIFORM, 0, 256);
  return rgb;
}

// The detector works in bands of rows and keeps its images; its corners are
// cv::goodFeaturesToTrack's, in the same order, for every kind of picture:
// band edges crossed, equal strengths (a checkerboard), a mask, no corners.
TEST(CornerDetector, FindsTheCornersOfGoodFeaturesToTrack) {
  const auto grey = [](const cv::Mat& rgb) {
    cv::Mat g;
    cv::cvtColor(rgb, g, cv::COLOR_RGB2GRAY);
    return g;
  };
  cv::Mat board(301, 397, CV_8UC1);
  for (int y = 0; y < board.rows; ++y)
    for (int x = 0; x < board.cols; ++x) board.at<unsigned char>(y, x) = ((x / 20 + y / 20) % 2) * 200 + 20;
  struct Case {
    const char* name;
    cv::Mat gray;
    bool night_mask;
    int max_corners;
    double min_distance;
  };
  const std::vector<Case> cases = {
      {"textured 1080p", grey(textured_scene(1920, 1080, 3)), false, 200, 30.0},
      {"textured 4K, night mask", grey(textured_scene(3840, 2160, 5)), true, 200, 30.0},
      {"noise, many close corners", grey(noise_frame(640, 360)), false, 500, 4.0},
      {"noise, no minimum distance", grey(noise_frame(320, 200)), false, 300, 0.0},
      {"checkerboard, equal strengths", board, false, 200, 10.0},
      {"flat", cv::Mat(120, 160, CV_8UC1, cv::Scalar(90)), false, 200, 30.0},
      {"three rows", grey(noise_frame(50, 3)), false, 200, 2.0},
  };
  CornerDetector detector;
  for (const Case& c : cases) {
    const cv::Mat mask = c.night_mask ? night_corner_mask(c.gray.rows, c.gray.cols) : cv::Mat();
    std::vector<cv::Point2f> expected;
    cv::goodFeaturesToTrack(c.gray, expected, c.max_corners, 0.01, c.min_distance, mask);
    // Twice: the kept images of the first call must not change the second.
    for (int round = 0; round < 2; ++round) {
      std::vector<cv::Point2f> found;
      detector.find(c.gray, mask, c.max_corners, 0.01, c.min_distance, found);
      EXPECT_EQ(found, expected) << c.name << ", round " << round;
    }
  }
}

struct CropCase {
  int width;
  int height;
  double crop_ratio;
  int p_w;  // 0: the frame stays whole
  int p_h;
};

// The first frame is warped by the identity, so the output is the input, or
// the trimmed region scaled back to full size.
TEST(ProStabilizer, FirstFrameIsOnlyCroppedAndScaledBack) {
  const std::vector<CropCase> cases = {
      {1920, 1080, 0.05, 96, 54}, {3840, 2160, 0.05, 192, 108},
      {40, 19, 0.05, 0, 0},  // p_h = int(0.95) = 0, though p_w = 2
      {64, 48, 0.0, 0, 0},        {64, 48, -0.1, 0, 0},
  };
  for (const auto& c : cases) {
    const cv::Mat frame = noise_frame(c.width, c.height);
    const cv::Mat input = frame.clone();
    ProStabilizer stabilizer(c.crop_ratio);
    const cv::Mat out = stabilizer.process(input);

    cv::Mat expected;
    if (c.p_w > 0) {
      const cv::Rect kept(c.p_w, c.p_h, c.width - 2 * c.p_w, c.height - 2 * c.p_h);
      cv::resize(frame(kept), expected, frame.size(), 0.0, 0.0, cv::INTER_CUBIC);
    } else {
      expected = frame;
    }
    EXPECT_TRUE(same_pixels(out, expected)) << c.width << "x" << c.height << " at " << c.crop_ratio;
    EXPECT_TRUE(same_pixels(input, frame)) << "input modified";
  }
}

TEST(ProStabilizer, MeasuresKnownRandomShiftsFrameByFrame) {
  constexpr int kMargin = 40;
  const cv::Mat scene = textured_scene(320 + 2 * kMargin, 240 + 2 * kMargin, 11);
  cv::RNG rng(2024);
  ProStabilizer stabilizer;
  cv::Point offset(0, 0);
  for (int frame = 0; frame < 30; ++frame) {
    cv::Point shift(0, 0);
    if (frame > 0) {
      shift = cv::Point(rng.uniform(-4, 5), rng.uniform(-4, 5));
      // Keep the view inside the scene by turning back at the margin.
      if (std::abs(offset.x + shift.x) > kMargin - 5) shift.x = -shift.x;
      if (std::abs(offset.y + shift.y) > kMargin - 5) shift.y = -shift.y;
    }
    offset += shift;
    stabilizer.process(view_of(scene, cv::Size(320, 240), offset, kMargin));
    const RigidMotion& measured = stabilizer.last_motion();
    EXPECT_NEAR(measured.dx, shift.x, 0.5) << "frame " << frame;
    EXPECT_NEAR(measured.dy, shift.y, 0.5) << "frame " << frame;
    EXPECT_NEAR(measured.da, 0.0, 0.002) << "frame " << frame;
  }
}

TEST(ProStabilizer, SingleShiftIsHalfCorrectedWithABlackStripeOnTheRight) {
  constexpr int kMargin = 20;
  const cv::Size size(320, 240);
  const cv::Mat scene = textured_scene(size.width + 2 * kMargin, size.height + 2 * kMargin, 3);
  ProStabilizer stabilizer(0.0);
  stabilizer.process(view_of(scene, size, {0, 0}, kMargin));
  const cv::Mat shifted = view_of(scene, size, {10, 0}, kMargin);
  const cv::Mat out = stabilizer.process(shifted);

  EXPECT_NEAR(stabilizer.last_motion().dx, 10.0, 0.1);
  EXPECT_NEAR(stabilizer.last_correction().dx, -5.0, 0.1);
  EXPECT_NEAR(stabilizer.last_correction().dy, 0.0, 0.1);
  EXPECT_EQ(cv::countNonZero(out.colRange(size.width - 4, size.width).reshape(1)), 0);
  // The content moved 5 pixels towards smaller x.
  cv::Mat difference;
  cv::absdiff(out.colRange(0, size.width - 6), shifted.colRange(5, size.width - 1), difference);
  EXPECT_LT(cv::mean(difference.reshape(1))[0], 2.0);
}

cv::Matx23d rotation_about(cv::Point2d centre, double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  return {c, -s, centre.x - (c * centre.x - s * centre.y), s, c, centre.y - (s * centre.x + c * centre.y)};
}

// The correction turns the frame about its top-left pixel, not its centre.
TEST(ProStabilizer, RotationIsHalfCorrectedAboutThePixelOrigin) {
  constexpr int kMargin = 20;
  constexpr double kAngle = 0.02;
  const cv::Size size(320, 240);
  const cv::Mat scene = textured_scene(size.width + 2 * kMargin, size.height + 2 * kMargin, 8);
  const cv::Mat first = view_of(scene, size, {0, 0}, kMargin);
  cv::Mat turned_scene;
  cv::warpAffine(scene, turned_scene, rotation_about({kMargin, kMargin}, kAngle), scene.size());
  const cv::Mat second = view_of(turned_scene, size, {0, 0}, kMargin);

  ProStabilizer stabilizer(0.0);
  stabilizer.process(first);
  const cv::Mat out = stabilizer.process(second);
  EXPECT_NEAR(stabilizer.last_motion().da, kAngle, 0.001);
  EXPECT_NEAR(stabilizer.last_correction().da, -kAngle / 2, 0.001);

  cv::Mat expected;
  cv::warpAffine(first, expected, rotation_about({0, 0}, kAngle / 2), size);
  const cv::Rect inner(10, 10, size.width - 20, size.height - 20);
  cv::Mat difference;
  cv::absdiff(out(inner), expected(inner), difference);
  EXPECT_LT(cv::mean(difference.reshape(1))[0], 2.0);
}

TEST(ProStabilizer, SteadyPanSettlesAtFifteenFramesBehind) {
  constexpr int kMargin = 90;
  constexpr int kSpeed = 2;
  const cv::Size size(320, 240);
  const cv::Mat scene = textured_scene(size.width + 2 * kMargin, size.height + 2 * kMargin, 5);
  ProStabilizer stabilizer(0.05, 30);
  for (int k = 0; k < 40; ++k) {
    stabilizer.process(view_of(scene, size, {k * kSpeed - 40, 0}, kMargin));
    // Window: positions max(0, k - 30) .. k, each j * kSpeed.
    const int first = std::max(0, k - 30);
    const double expected = kSpeed * (k + first) / 2.0 - kSpeed * k;
    EXPECT_NEAR(stabilizer.last_correction().dx, expected, 0.3) << "frame " << k;
  }
  EXPECT_NEAR(stabilizer.last_correction().dx, -15.0 * kSpeed, 0.3);
}

struct LimitCase {
  RigidMotion motion;
  MotionLimits limits;
  bool accepted;
};

TEST(MotionWithin, AcceptsOnlyMotionsStrictlyInsideTheModeLimits) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<LimitCase> cases = {
      {{99.9, 0, 0}, kDayLimits, true},       {{100, 0, 0}, kDayLimits, false},
      {{0, -100, 0}, kDayLimits, false},      {{-99.9, 99.9, 0.0999}, kDayLimits, true},
      {{0, 0, 0.1}, kDayLimits, false},       {{0, 0, -0.1}, kDayLimits, false},
      {{19.9, -19.9, 0}, kNightLimits, true}, {{20, 0, 0}, kNightLimits, false},
      {{0, -20, 0}, kNightLimits, false},     {{0, 0, 0.0049}, kNightLimits, true},
      {{0, 0, 0.005}, kNightLimits, false},   {{kNan, 0, 0}, kDayLimits, false},
      {{0, 0, kNan}, kDayLimits, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(motion_within(c.motion, c.limits), c.accepted)
        << c.motion.dx << ", " << c.motion.dy << ", " << c.motion.da << " against " << c.limits.max_shift;
}

TEST(NightCornerMask, CoversTheRowsFromFortyPercentDown) {
  for (const auto& [rows, first] : std::vector<std::pair<int, int>>{{1080, 432}, {719, 287}, {2, 0}}) {
    const cv::Mat mask = night_corner_mask(rows, 5);
    ASSERT_EQ(mask.size(), cv::Size(5, rows));
    EXPECT_EQ(cv::countNonZero(mask.rowRange(0, first)), 0) << rows;
    EXPECT_EQ(cv::countNonZero(mask.rowRange(first, rows)), 5 * (rows - first)) << rows;
  }
}

cv::Mat as_rgb(const cv::Mat& grey) {
  cv::Mat rgb;
  cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
  return rgb;
}

// 12-pixel squares on a flat background, 40 pixels apart (so each gives one
// corner at minimum distance 30), alternately `background` + 40 and
// `background` - 40 so that the mean does not move with them.
cv::Mat squares(cv::Size size, int background, int first_row, int count, cv::Point offset) {
  cv::Mat grey(size, CV_8UC1, cv::Scalar(background));
  for (int k = 0; k < count; ++k) {
    const int per_row = (size.width - 20) / 40;
    const cv::Point at(20 + 40 * (k % per_row), first_row + 40 * (k / per_row));
    const int value = std::max(0, background + (k % 2 == 0 ? 40 : -40));
    grey(cv::Rect(at + offset, cv::Size(12, 12))).setTo(value);
  }
  return as_rgb(grey);
}

struct ModeCase {
  const char* name;
  int background;  // 40: mean exactly 40; 39: just below
  int first_row;   // the mask starts at row 160 of 400
  cv::Point shift;
  double measured_dx;
};

TEST(ProStabilizer, NightModeSearchesOnlyTheLowerPart) {
  const cv::Size size(320, 400);
  const std::vector<ModeCase> cases = {
      {"mean exactly 40 is day: whole frame searched", 40, 20, {3, 2}, 3.0},
      {"night: corners above the mask are ignored", 39, 20, {3, 2}, 0.0},
      {"night: corners below the mask are tracked", 39, 200, {3, 2}, 3.0},
  };
  for (const auto& c : cases) {
    const cv::Mat first = squares(size, c.background, c.first_row, 24, {0, 0});
    const cv::Mat second = squares(size, c.background, c.first_row, 24, c.shift);
    cv::Mat grey;
    cv::cvtColor(second, grey, cv::COLOR_RGB2GRAY);
    ASSERT_EQ(cv::mean(grey)[0] < 40.0, c.background < 40) << c.name;
    ProStabilizer stabilizer;
    stabilizer.process(first);
    stabilizer.process(second);
    EXPECT_NEAR(stabilizer.last_motion().dx, c.measured_dx, 0.1) << c.name;
  }
}

TEST(ProStabilizer, NightRejectsShiftsThatDayAccepts) {
  constexpr int kMargin = 40;
  const cv::Size size(400, 300);
  const cv::Mat day_scene = textured_scene(size.width + 2 * kMargin, size.height + 2 * kMargin, 9);
  cv::Mat night_scene;
  day_scene.convertTo(night_scene, -1, 0.3);
  struct Case {
    const char* name;
    const cv::Mat& scene;
    int shift;
    double measured_dx;
  };
  const std::vector<Case> cases = {
      {"day, 25 pixels", day_scene, 25, 25.0},
      {"night, 25 pixels", night_scene, 25, 0.0},
      {"night, 5 pixels", night_scene, 5, 5.0},
  };
  for (const auto& c : cases) {
    ProStabilizer stabilizer;
    stabilizer.process(view_of(c.scene, size, {0, 0}, kMargin));
    stabilizer.process(view_of(c.scene, size, {c.shift, 0}, kMargin));
    EXPECT_NEAR(stabilizer.last_motion().dx, c.measured_dx, 0.2) << c.name;
  }
}

TEST(ProStabilizer, TenCornersAreTooFewElevenAreEnough) {
  const cv::Size size(400, 300);
  for (const auto& [corners, measured_dx] : std::vector<std::pair<int, double>>{{10, 0.0}, {11, 3.0}}) {
    const cv::Mat first = squares(size, 100, 20, corners, {0, 0});
    cv::Mat grey;
    cv::cvtColor(first, grey, cv::COLOR_RGB2GRAY);
    std::vector<cv::Point2f> found;
    cv::goodFeaturesToTrack(grey, found, 200, 0.01, 30);
    ASSERT_EQ(found.size(), static_cast<std::size_t>(corners)) << "fixture";

    ProStabilizer stabilizer;
    stabilizer.process(first);
    stabilizer.process(squares(size, 100, 20, corners, {3, 0}));
    EXPECT_NEAR(stabilizer.last_motion().dx, measured_dx, 0.1) << corners << " corners";
  }
}

// After a failed call, the instance must go on exactly as one that never saw
// the failing frame.
TEST(ProStabilizer, FailedCallLeavesTheStateAsItWas) {
  constexpr int kMargin = 20;
  const cv::Size size(320, 240);
  const cv::Mat scene = textured_scene(size.width + 2 * kMargin, size.height + 2 * kMargin, 4);
  const cv::Mat first = view_of(scene, size, {0, 0}, kMargin);
  const cv::Mat second = view_of(scene, size, {4, -3}, kMargin);
  const std::vector<cv::Mat> bad = {cv::Mat(size, CV_8UC1, cv::Scalar(50)),
                                    cv::Mat(size, CV_8UC4, cv::Scalar(1, 2, 3, 4)),
                                    view_of(scene, cv::Size(200, 160), {0, 0}, kMargin)};
  ProStabilizer failing;
  ProStabilizer fresh;
  EXPECT_TRUE(same_pixels(failing.process(first), fresh.process(first)));
  for (const auto& frame : bad) EXPECT_THROW(failing.process(frame), cv::Exception);
  EXPECT_TRUE(same_pixels(failing.process(second), fresh.process(second)));
  EXPECT_NEAR(failing.last_motion().dx, 4.0, 0.2);
}

// A camera panning v pixels per frame with random shake on top, filmed over a
// scene without black, so that any black at an edge is the warp's border.
struct ShakyPan {
  static constexpr int kFrames = 90;
  static constexpr int kSpeed = 6;
  static constexpr int kShake = 5;
  static constexpr int kMargin = 20;
  const cv::Size size{320, 240};
  cv::Mat scene;
  std::vector<cv::Point> offsets;

  ShakyPan() {
    const cv::Mat textured =
        textured_scene(size.width + kFrames * kSpeed + 2 * kMargin, size.height + 2 * kMargin, 12);
    textured.convertTo(scene, -1, 0.8, 30.0);
    cv::RNG rng(77);
    for (int k = 0; k < kFrames; ++k)
      offsets.emplace_back(-k * kSpeed + rng.uniform(-kShake, kShake + 1), rng.uniform(-kShake, kShake + 1));
  }
  cv::Mat frame(int k) const { return view_of(scene, size, offsets[static_cast<std::size_t>(k)], kMargin); }
};

bool has_black_edge(const cv::Mat& rgb) {
  cv::Mat grey;
  cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
  for (const cv::Mat& edge : {grey.row(0), grey.row(grey.rows - 1), grey.col(0), grey.col(grey.cols - 1)})
    if (cv::mean(edge)[0] < 10.0) return true;
  return false;
}

// Shift of `to`'s content against `from`'s, measured on the pixels.
cv::Point2d content_shift(const cv::Mat& from, const cv::Mat& to) {
  cv::Mat a;
  cv::Mat b;
  cv::cvtColor(from, a, cv::COLOR_RGB2GRAY);
  cv::cvtColor(to, b, cv::COLOR_RGB2GRAY);
  a.convertTo(a, CV_64F);
  b.convertTo(b, CV_64F);
  cv::Mat window;
  cv::createHanningWindow(window, a.size(), CV_64F);
  return cv::phaseCorrelate(a, b, window);
}

double spread(const std::vector<double>& values) {
  cv::Scalar mean;
  cv::Scalar deviation;
  cv::meanStdDev(values, mean, deviation);
  return deviation[0];
}

std::vector<cv::Mat> stabilized(const ShakyPan& pan, Smoothing smoothing) {
  ProStabilizer stabilizer(0.05, 30, smoothing);
  std::vector<cv::Mat> out;
  for (int k = 0; k < ShakyPan::kFrames; ++k) {
    stabilizer.push(pan.frame(k));
    while (stabilizer.ready()) out.push_back(stabilizer.take());
  }
  while (stabilizer.held() > 0) out.push_back(stabilizer.take());
  return out;
}

TEST(ProStabilizer, CentredSmoothingKeepsAPanAndRemovesTheShakeWithoutBlackEdges) {
  const ShakyPan pan;
  const std::vector<cv::Mat> trailing = stabilized(pan, Smoothing::trailing);
  const std::vector<cv::Mat> centred = stabilized(pan, Smoothing::centred);
  ASSERT_EQ(centred.size(), static_cast<std::size_t>(ShakyPan::kFrames));

  const auto black_edged = [](const std::vector<cv::Mat>& frames) {
    return std::count_if(frames.begin(), frames.end(), has_black_edge);
  };
  // The trailing average lags 15 frames behind the pan, far past the crop.
  EXPECT_GT(black_edged(trailing), ShakyPan::kFrames / 3);
  EXPECT_EQ(black_edged(centred), 0);

  // The output shows the crop's 288 x 216 pixels at 320 x 240.
  constexpr double kZoom = 320.0 / 288.0;
  std::vector<double> input_steps;
  std::vector<double> output_steps;
  std::vector<double> output_rises;
  for (int k = 1; k < ShakyPan::kFrames; ++k) {
    const auto u = static_cast<std::size_t>(k);
    input_steps.push_back(pan.offsets[u].x - pan.offsets[u - 1].x);
    const cv::Point2d step = content_shift(centred[u - 1], centred[u]) / kZoom;
    output_steps.push_back(step.x);
    output_rises.push_back(step.y);
  }
  EXPECT_NEAR(cv::mean(output_steps)[0], -ShakyPan::kSpeed, 0.1 * ShakyPan::kSpeed);
  // The input's steps vary by about 4 pixels; the first and last frames keep
  // some of theirs, their windows being short.
  EXPECT_LT(spread(output_steps), 0.2 * spread(input_steps));
  EXPECT_LT(spread(output_rises), 0.2 * spread(input_steps));
}

// Steady motion passes untouched through a window centred on each frame,
// including the shortened windows at both ends.
TEST(ProStabilizer, CentredSmoothingLeavesASteadyPanUncorrectedToTheEnds) {
  constexpr int kMargin = 100;
  const cv::Size size(320, 240);
  const cv::Mat scene = textured_scene(size.width + 2 * kMargin, size.height + 2 * kMargin, 5);
  for (const int frames : {40, 6}) {
    ProStabilizer stabilizer(0.0, 30, Smoothing::centred);
    int taken = 0;
    const auto check_next = [&] {
      stabilizer.take();
      EXPECT_NEAR(stabilizer.last_correction().dx, 0.0, 0.2) << frames << " frames, frame " << taken;
      EXPECT_NEAR(stabilizer.last_correction().dy, 0.0, 0.2) << frames << " frames, frame " << taken;
      ++taken;
    };
    for (int k = 0; k < frames; ++k) {
      stabilizer.push(view_of(scene, size, {k * 4 - 80, k - 20}, kMargin));
      // Each frame waits for the 15 after it.
      EXPECT_EQ(stabilizer.ready(), k >= 15 + taken) << "frame " << k;
      while (stabilizer.ready()) check_next();
    }
    while (stabilizer.held() > 0) check_next();
    EXPECT_EQ(taken, frames);
  }
}

TEST(ProStabilizer, CentredSmoothingAveragesAJoltOverTheFramesAroundIt) {
  constexpr int kMargin = 30;
  const cv::Size size(320, 240);
  const cv::Mat scene = textured_scene(size.width + 2 * kMargin, size.height + 2 * kMargin, 6);
  // The camera jumps 10 pixels between frames 19 and 20 and stays there.
  ProStabilizer stabilizer(0.0, 30, Smoothing::centred);
  std::vector<double> corrections;
  for (int k = 0; k < 40; ++k) {
    stabilizer.push(view_of(scene, size, {k < 20 ? 0 : 10, 0}, kMargin));
    while (stabilizer.ready()) {
      stabilizer.take();
      corrections.push_back(stabilizer.last_correction().dx);
    }
  }
  while (stabilizer.held() > 0) {
    stabilizer.take();
    corrections.push_back(stabilizer.last_correction().dx);
  }
  ASSERT_EQ(corrections.size(), 40U);
  // Frame j's window holds min(15, j, 39 - j) frames on either side; of its
  // 2h + 1 positions, those from frame 20 on are 10.
  for (int j = 0; j < 40; ++j) {
    const int h = std::min({15, j, 39 - j});
    const int moved = std::clamp(j + h - 19, 0, 2 * h + 1);
    const double expected = 10.0 * moved / (2 * h + 1) - (j < 20 ? 0.0 : 10.0);
    EXPECT_NEAR(corrections[static_cast<std::size_t>(j)], expected, 0.1) << "frame " << j;
  }
}

TEST(ProStabilizer, CentredFailedPushLeavesTheStateAsItWas) {
  constexpr int kMargin = 20;
  const cv::Size size(320, 240);
  const cv::Mat scene = textured_scene(size.width + 2 * kMargin, size.height + 2 * kMargin, 4);
  ProStabilizer failing(0.05, 4, Smoothing::centred);
  ProStabilizer fresh(0.05, 4, Smoothing::centred);
  for (int k = 0; k < 6; ++k) {
    const cv::Mat frame = view_of(scene, size, {k * 2, -k}, kMargin);
    failing.push(frame);
    fresh.push(frame);
    EXPECT_THROW(failing.push(cv::Mat(size, CV_8UC4, cv::Scalar(1, 2, 3, 4))), cv::Exception);
    EXPECT_THROW(failing.push(view_of(scene, cv::Size(200, 160), {0, 0}, kMargin)), cv::Exception);
    ASSERT_EQ(failing.held(), fresh.held());
  }
  while (fresh.held() > 0) EXPECT_TRUE(same_pixels(failing.take(), fresh.take()));
  EXPECT_EQ(failing.held(), 0U);
  EXPECT_THROW(failing.take(), std::logic_error);
  EXPECT_THROW(failing.process(scene), std::logic_error);
}

// A fixed camera that sinks 9 pixels over 200 frames under up to 4 pixels of
// shake: the content's known offset in every frame, sub-pixel.
struct SinkingCamera {
  static constexpr int kFrames = 200;
  static constexpr int kMargin = 24;
  const cv::Size size{320, 240};
  cv::Mat scene;
  std::vector<cv::Point2d> offsets;

  explicit SinkingCamera(int seed = 21) {
    const cv::Mat textured = textured_scene(size.width + 2 * kMargin, size.height + 2 * kMargin, seed);
    textured.convertTo(scene, -1, 0.8, 30.0);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    for (int k = 0; k < kFrames; ++k) {
      // The camera sinks, so the scene rises in the frame.
      const double sink = -9.0 * k / (kFrames - 1);
      offsets.emplace_back(rng.uniform(-4.0, 4.0), sink + rng.uniform(-4.0, 4.0));
    }
  }
  cv::Mat frame(int k) const {
    const cv::Point2d o = offsets[static_cast<std::size_t>(k)];
    const cv::Point2f centre(static_cast<float>(kMargin - o.x + (size.width - 1) / 2.0),
                             static_cast<float>(kMargin - o.y + (size.height - 1) / 2.0));
    cv::Mat view;
    cv::getRectSubPix(scene, size, centre, view);
    return view;
  }
};

// How far a correction (a rotation about the pixel origin, then a shift)
// moves the frame's centre.
cv::Point2d moved_centre(const RigidMotion& c, cv::Size size) {
  const cv::Point2d centre(size.width / 2.0, size.height / 2.0);
  const cv::Point2d turned(std::cos(c.da) * centre.x - std::sin(c.da) * centre.y,
                           std::sin(c.da) * centre.x + std::cos(c.da) * centre.y);
  return turned + cv::Point2d(c.dx, c.dy) - centre;
}

// Where the content sits in each output frame against where it sat in the
// first, in source pixels: the known offset plus the correction applied.
struct Residuals {
  std::vector<cv::Point2d> points;
  std::vector<cv::Mat> frames;

  // Movement kept between the first and the last 20 frames.
  double drift() const {
    cv::Point2d first;
    cv::Point2d last;
    for (std::size_t k = 0; k < 20; ++k) {
      first += points[k] / 20.0;
      last += points[points.size() - 1 - k] / 20.0;
    }
    return cv::norm(last - first);
  }
  // J2: RMS of the second difference of the position, as the time-lapse
  // benchmark measures shake; steady motion costs nothing, jitter does.
  double jitter() const {
    double squares = 0.0;
    for (std::size_t k = 2; k < points.size(); ++k) {
      const cv::Point2d d = points[k] - 2.0 * points[k - 1] + points[k - 2];
      squares += d.dot(d);
    }
    return std::sqrt(squares / static_cast<double>(points.size() - 2));
  }
};

Residuals stabilize_sinking(const SinkingCamera& camera, Smoothing smoothing, CameraPath path) {
  ProStabilizer stabilizer(0.05, 30, smoothing, path);
  Residuals out;
  std::vector<RigidMotion> corrections;
  const auto take = [&] {
    out.frames.push_back(stabilizer.take());
    corrections.push_back(stabilizer.last_correction());
  };
  for (int k = 0; k < SinkingCamera::kFrames; ++k) {
    stabilizer.push(camera.frame(k));
    while (stabilizer.ready()) take();
  }
  while (stabilizer.held() > 0) take();
  for (std::size_t k = 0; k < corrections.size(); ++k)
    out.points.push_back(camera.offsets[k] + moved_centre(corrections[k], camera.size));
  return out;
}

TEST(ProStabilizer, FixedCameraHoldsTheFirstFrameThroughDriftAndShake) {
  const SinkingCamera camera;
  const Residuals fixed = stabilize_sinking(camera, Smoothing::trailing, CameraPath::fixed);
  ASSERT_EQ(fixed.frames.size(), static_cast<std::size_t>(SinkingCamera::kFrames));
  EXPECT_LT(fixed.drift(), 1.0);
  EXPECT_LT(fixed.jitter(), 0.35);
  for (std::size_t k = 0; k < fixed.frames.size(); ++k) EXPECT_FALSE(has_black_edge(fixed.frames[k])) << k;
  // The pixels agree: the last frame shows the content where the first did
  // (the output shows the crop's 288 x 216 pixels at 320 x 240).
  const cv::Point2d moved = content_shift(fixed.frames.front(), fixed.frames.back()) * (288.0 / 320.0);
  EXPECT_LT(cv::norm(moved), 1.0);

  // A smoothed path follows the sinking, as it must for a pan.
  for (const Smoothing smoothing : {Smoothing::trailing, Smoothing::centred})
    EXPECT_GT(stabilize_sinking(camera, smoothing, CameraPath::smoothed).drift(), 7.0);
}

TEST(ProStabilizer, FixedCameraRenewsItsReferenceWhenTheSceneChanges) {
  // Frames 0 to 29 show one scene, the rest another (a cut, or a building
  // site after a month): the new scene is held still from its first frame.
  const SinkingCamera before(21);
  const SinkingCamera after(22);
  ProStabilizer stabilizer(0.05, 30, Smoothing::trailing, CameraPath::fixed);
  std::vector<cv::Point2d> residuals;
  for (int k = 0; k < 60; ++k) {
    const SinkingCamera& camera = k < 30 ? before : after;
    stabilizer.push(camera.frame(k));
    ASSERT_TRUE(stabilizer.ready());
    const cv::Mat out = stabilizer.take();
    EXPECT_EQ(stabilizer.renewal_count(), k < 30 ? 0 : 1) << "frame " << k;
    if (k == 30) {
      EXPECT_GT(stabilizer.last_renewal().corners, 10);
      EXPECT_LT(stabilizer.last_renewal().matched, stabilizer.last_renewal().corners / 2);
    }
    residuals.push_back(camera.offsets[static_cast<std::size_t>(k)] +
                        moved_centre(stabilizer.last_correction(), camera.size));
  }
  // Within each scene the content stays where that scene's first frame had it.
  for (int k = 1; k < 60; ++k) {
    const auto first = static_cast<std::size_t>(k < 30 ? 0 : 30);
    EXPECT_LT(cv::norm(residuals[static_cast<std::size_t>(k)] - residuals[first]), 0.5) << "frame " << k;
  }
}

// A camera that never moves on purpose, filmed in the weather: each shot has
// its known offset (shake, drift, a bump), its light and maybe fog; only the
// pushed shots reach the chain, and the chain is renewed where the job would
// renew it after a run of images left out.
struct Shot {
  cv::Point2d offset;
  double light = 1.0;  // 1 daylight, 0.08 night
  bool fog = false;
  bool pushed = true;
  bool renew_before = false;
  std::size_t scene = 0;  // which of the camera's scenes it shows
};

struct StillCamera {
  cv::Size size;
  int margin;
  // The view as it changes (a building site); the first unless a shot says.
  std::vector<cv::Mat> scenes;
  std::vector<Shot> shots;

  explicit StillCamera(cv::Size frame_size = {320, 180}, int room = 48) : size(frame_size), margin(room) {
    const cv::Mat textured = textured_scene(size.width + 2 * margin, size.height + 2 * margin, 31);
    scenes.emplace_back();
    textured.convertTo(scenes[0], -1, 0.8, 30.0);
  }
  bool daylight(std::size_t k) const { return shots[k].light == 1.0 && !shots[k].fog; }
  cv::Mat frame(std::size_t k) const {
    const Shot& s = shots[k];
    const cv::Point2f centre(static_cast<float>(margin - s.offset.x + (size.width - 1) / 2.0),
                             static_cast<float>(margin - s.offset.y + (size.height - 1) / 2.0));
    cv::Mat view;
    cv::getRectSubPix(scenes[s.scene], size, centre, view);
    view.convertTo(view, CV_32F);
    if (s.fog) {
      cv::GaussianBlur(view, view, cv::Size(0, 0), 2.5);
      view = view * 0.15 + cv::Scalar::all(0.85 * 190.0);
    }
    view *= s.light;
    cv::Mat noise(view.size(), CV_32FC3);
    cv::RNG rng(static_cast<std::uint64_t>(k) + 1);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 1.5);
    view += noise;
    cv::Mat out;
    view.convertTo(out, CV_8U);
    return out;
  }
};

// 240 hourly shots of a still view shaking by up to 1.5 pixels: days at full
// light from 08:00 to 16:00, dawn and dusk, nights at 8 %. With a bump, the
// camera is knocked that far in the fourth night.
StillCamera nights(cv::Point2d bump = {}) {
  StillCamera c;
  cv::RNG rng(5);
  for (int k = 0; k < 240; ++k) {
    const cv::Point2d knocked = k >= 3 * 24 + 2 ? bump : cv::Point2d();
    const int hour = k % 24;
    const double light = hour >= 8 && hour <= 16                 ? 1.0
                         : hour == 7 || hour == 17               ? 0.6
                         : hour == 6 || hour == 18 || hour == 19 ? 0.3
                                                                 : 0.08;
    c.shots.push_back({knocked + cv::Point2d(rng.uniform(-1.5, 1.5), rng.uniform(-1.5, 1.5)), light});
  }
  return c;
}

// 80 shaking shots, 30 to 41 in thick fog.
StillCamera fog() {
  StillCamera c;
  cv::RNG rng(6);
  for (int k = 0; k < 80; ++k)
    c.shots.push_back({{rng.uniform(-1.5, 1.5), rng.uniform(-1.5, 1.5)}, 1.0, k >= 30 && k <= 41});
  return c;
}

// Ten days of hourly shots drifting 3 pixels a day, of which a window keeps
// 08:00 to 16:00: fifteen images left out before each day renew the chain.
StillCamera window() {
  StillCamera c;
  cv::RNG rng(7);
  for (int k = 0; k < 240; ++k) {
    const int hour = k % 24;
    const bool kept = hour >= 8 && hour <= 16;
    c.shots.push_back({{3.0 * k / 24.0 + rng.uniform(-1.5, 1.5), k / 24.0 + rng.uniform(-1.5, 1.5)},
                       kept ? 1.0 : 0.08,
                       false,
                       kept,
                       hour == 8 && k > 24});
  }
  return c;
}

// 60 shaking shots; from shot 25 on the camera sits `knock` pixels off
// (further than the corner tracker reaches on its own from 30 pixels or so).
StillCamera bump(cv::Point2d knock = {24.0, 16.0}, cv::Size size = {320, 180}, int margin = 48) {
  StillCamera c(size, margin);
  cv::RNG rng(8);
  for (int k = 0; k < 60; ++k) {
    const cv::Point2d knocked = k >= 25 ? knock : cv::Point2d();
    c.shots.push_back({knocked + cv::Point2d(rng.uniform(-1.5, 1.5), rng.uniform(-1.5, 1.5))});
  }
  return c;
}

// The nights' shots on a building site: every 6 hours the left 40 % of the
// view is built anew, so the first reference's picture never comes back
// whole.
StillCamera building_site() {
  StillCamera c = nights();
  const cv::Mat base = c.scenes[0];
  const cv::Rect site(0, 0, c.margin + c.size.width * 2 / 5, base.rows);
  for (std::size_t k = 0; k < c.shots.size(); ++k) {
    const std::size_t stage = k / 6;
    if (stage >= c.scenes.size()) {
      cv::Mat built = base.clone();
      const cv::Mat textured = textured_scene(base.cols, base.rows, 100 + static_cast<int>(stage));
      textured(site).convertTo(built(site), -1, 0.8, 30.0);
      c.scenes.push_back(built);
    }
    c.shots[k].scene = stage;
  }
  return c;
}

struct FixedRun {
  double crop = 0.0;
  std::vector<cv::Mat> frames;  // by shot; empty where not pushed
  std::optional<int> uncovered_at;
  double uncovered_needed = 0.0;
  int uncovered_calls = 0;
  int renewals = 0;
};

// Through the chain as the job runs it; with no crop given, the crop is
// found first by a pass over the shots.
FixedRun run_fixed(const StillCamera& camera, std::optional<double> crop) {
  ChainSettings settings;
  settings.stabilize = true;
  settings.camera_path = CameraPath::fixed;
  FixedRun run;
  if (crop) {
    run.crop = *crop;
  } else {
    CropFinder finder(settings);
    for (std::size_t k = 0; k < camera.shots.size(); ++k) {
      if (!camera.shots[k].pushed) continue;
      if (camera.shots[k].renew_before) finder.renew();
      finder.push(camera.frame(k));
    }
    run.crop = finder.crop_ratio();
  }
  settings.crop_ratio = run.crop;
  settings.on_new_reference = [&run](int, const ReferenceRenewal&) { ++run.renewals; };
  settings.on_uncovered_edge = [&run](int image, double needed) {
    ++run.uncovered_calls;
    run.uncovered_at = image;
    run.uncovered_needed = needed;
  };
  FrameChain chain(settings);
  run.frames.resize(camera.shots.size());
  const ChainSink sink = [&run](ChainOutput&& out) {
    ASSERT_TRUE(out.failure.empty()) << out.failure;
    run.frames[static_cast<std::size_t>(out.image)] = std::move(out.frame);
  };
  for (std::size_t k = 0; k < camera.shots.size(); ++k) {
    if (!camera.shots[k].pushed) continue;
    if (camera.shots[k].renew_before) chain.renew(sink);
    chain.push(camera.frame(k), static_cast<int>(k), sink);
  }
  chain.flush(sink);
  return run;
}

// The widest run of black rows or columns at any edge of `rgb`.
int black_band(const cv::Mat& rgb) {
  cv::Mat grey;
  cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
  int widest = 0;
  const auto black = [](const cv::Mat& line) { return cv::mean(line)[0] < 10.0; };
  for (int side = 0; side < 4; ++side) {
    const int lines = side < 2 ? grey.rows : grey.cols;
    int n = 0;
    while (n < lines) {
      const int at = side % 2 == 0 ? n : lines - 1 - n;
      if (!black(side < 2 ? grey.row(at) : grey.col(at))) break;
      ++n;
    }
    widest = std::max(widest, n);
  }
  return widest;
}

// Every daylight frame is held within a pixel of the first daylight frame,
// without a black edge, on a set with nights, one with fog, one seen
// through a window, one where a building site changes much of the view, and
// ones with bumps (beyond the corner tracker's reach, at night) that the
// crop found first hides.
TEST(ProStabilizer, FixedCameraHoldsThroughNightsFogWindowsAndBumps) {
  struct Case {
    const char* name;
    StillCamera camera;
    double max_crop = 0.2;
    // The residual is measured right of this share of the output's width
    // (the building site changes the left 40 % of the view).
    double measured_from = 0.0;
  };
  const Case cases[] = {{"nights", nights()},
                        {"fog", fog()},
                        {"window", window()},
                        {"bump", bump()},
                        {"bump_nights", nights({20.0, 12.0})},
                        {"bump_40x30_at_640", bump({40.0, 30.0}, {640, 360})},
                        {"bump_40x30", bump({40.0, 30.0})},
                        {"bump_70x10", bump({70.0, 10.0}, {320, 180}, 80), 0.25},
                        {"bump_40x30_nights", nights({40.0, 30.0})},
                        {"building_site", building_site(), 0.2, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FixedRun run = run_fixed(c.camera, std::nullopt);
    EXPECT_GT(run.crop, 0.0);
    EXPECT_LT(run.crop, c.max_crop);
    EXPECT_EQ(run.uncovered_calls, 0);
    const int width = c.camera.size.width;
    const cv::Range measured(static_cast<int>(width * c.measured_from), width);
    std::optional<std::size_t> first;
    double worst = 0.0;
    int widest = 0;
    for (std::size_t k = 0; k < c.camera.shots.size(); ++k) {
      if (!c.camera.shots[k].pushed || !c.camera.daylight(k)) continue;
      ASSERT_FALSE(run.frames[k].empty()) << k;
      if (!first) first = k;
      // Measured on the output's pixels, in source pixels.
      const double off =
          cv::norm(content_shift(run.frames[*first].colRange(measured), run.frames[k].colRange(measured))) *
          (1.0 - 2.0 * run.crop);
      EXPECT_LT(off, 1.0) << "shot " << k;
      worst = std::max(worst, off);
      widest = std::max(widest, black_band(run.frames[k]));
    }
    EXPECT_EQ(widest, 0);
    RecordProperty(std::string(c.name) + "_residual", std::to_string(worst));
    RecordProperty(std::string(c.name) + "_crop", std::to_string(run.crop));
    RecordProperty(std::string(c.name) + "_band", widest);
    RecordProperty(std::string(c.name) + "_renewals", run.renewals);
  }

  // At the default crop the bump leaves a black band, said once, at the
  // shot it starts with.
  const StillCamera bumped = bump();
  const FixedRun cropped = run_fixed(bumped, 0.05);
  EXPECT_EQ(cropped.uncovered_calls, 1);
  EXPECT_EQ(cropped.uncovered_at, 25);
  // The crop that hides the shot's offset against the first shot's, to a
  // fifth of a pixel.
  const cv::Point2d off = bumped.shots[25].offset - bumped.shots[0].offset;
  EXPECT_NEAR(cropped.uncovered_needed, std::max(std::abs(off.x) / 320.0, std::abs(off.y) / 180.0),
              0.2 / 180.0);
  EXPECT_GT(black_band(cropped.frames[40]), 3);
}

TEST(ProStabilizer, RefusesParametersThatLeaveNothing) {
  EXPECT_THROW(ProStabilizer(0.5), std::invalid_argument);
  EXPECT_THROW(ProStabilizer(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
  EXPECT_THROW(ProStabilizer(0.05, 0), std::invalid_argument);
}

}  // namespace
}  // namespace qc
