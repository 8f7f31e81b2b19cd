/*
 * Tests ProDeflicker, which measures each RGB frame's Lab lightness mean (mu) and spread (sigma)
 * and maps its lightness linearly so both become their averages over a window of frames. The
 * mapped value is truncated and clamped to 0..255: with sigmas equal, 140 in a frame of mu 150 and
 * avg_mu 103.33 becomes 93. process maps at once with a trailing window. push, ready, take and
 * held stream frames through a centred window that needs later frames before an earlier one is
 * mapped. Expected images are built in 8-bit Lab and converted to RGB, so every comparison
 * includes that round trip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

#include "video/deflicker.h"

namespace qc {
namespace {

cv::Mat to_lab(const cv::Mat& rgb) {
  cv::Mat lab;
  cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
  return lab;
}

// What an RGB frame becomes after 8-bit Lab and back, the loss every output carries even when its
// lightness is unchanged.
cv::Mat lab_round_trip(const cv::Mat& rgb) {
  cv::Mat back;
  cv::cvtColor(to_lab(rgb), back, cv::COLOR_Lab2RGB);
  return back;
}

// RGB frame of neutral grey whose left half has 8-bit Lab lightness
// `left_l` and right half `right_l` (both must be levels that a grey reaches).
cv::Mat two_tone(int left_l, int right_l) {
  // a and b at 128 mean no chroma in OpenCV's 8-bit Lab, so both halves are neutral grey. With two
  // halves of equal size, mu is the mean of the two levels and sigma half their difference: 119
  // and 121 give 120 and 1.
  cv::Mat lab(8, 16, CV_8UC3, cv::Scalar(left_l, 128, 128));
  lab.colRange(8, 16).setTo(cv::Scalar(right_l, 128, 128));
  cv::Mat rgb;
  cv::cvtColor(lab, rgb, cv::COLOR_Lab2RGB);
  return rgb;
}

// Uniform values in [low, high) from a fixed seed, so every call with the same arguments repeats
// its frame.
cv::Mat random_colours(int seed, int low, int high) {
  cv::Mat rgb(24, 32, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(rgb, cv::RNG::UNIFORM, low, high);
  return rgb;
}

// Column x holds grey level x, so lightness rises steadily from left to right.
cv::Mat grey_ramp() {
  cv::Mat rgb(4, 256, CV_8UC3);
  for (int x = 0; x < 256; ++x) rgb.col(x).setTo(cv::Scalar(x, x, x));
  return rgb;
}

// True only when size, type and every pixel match exactly.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

struct IdentityCase {
  const char* name;
  int window_size;
  std::vector<cv::Mat> frames;
};

// Where the mapping is the identity, the output differs from the input only by
// the 8-bit Lab round trip.
TEST(ProDeflicker, MapsLightnessUnchangedWhereTheAveragesEqualTheFrame) {
  // In each case the averages equal the frame's own measures: a first frame has only itself in the
  // history, and a window of one keeps only the current frame.
  const std::vector<IdentityCase> cases = {
      {"first frame of an instance", 15, {random_colours(1, 0, 256)}},
      {"uniform first frame", 15, {cv::Mat(6, 6, CV_8UC3, cv::Scalar(30, 90, 200))}},
      {"window of one frame",
       1,
       {random_colours(2, 0, 256), random_colours(3, 100, 120), random_colours(4, 0, 60),
        cv::Mat(6, 6, CV_8UC3, cv::Scalar(7, 7, 7))}},
  };
  for (const auto& c : cases) {
    ProDeflicker deflicker(c.window_size);
    for (std::size_t k = 0; k < c.frames.size(); ++k) {
      // The clone lets the second check see whether process wrote into its input.
      const cv::Mat input = c.frames[k].clone();
      const cv::Mat out = deflicker.process(input);
      EXPECT_TRUE(same_pixels(out, lab_round_trip(c.frames[k]))) << c.name << ", frame " << k;
      EXPECT_TRUE(same_pixels(input, c.frames[k])) << c.name << ": input modified";
    }
  }
}

// Fourteen frames of mu 120 and sigma 1 precede a black frame of mu 0 and sigma 0. avg_mu = (14 *
// 120 + 0) / 15 = 112, and the uniform frame comes out at that lightness without its zero sigma
// breaking the mapping.
TEST(ProDeflicker, UniformFrameAfterFourteenFramesOfMeanLightness120BecomesLightness112) {
  ProDeflicker deflicker;
  for (int k = 0; k < 14; ++k) deflicker.process(two_tone(119, 121));
  const cv::Mat black(8, 16, CV_8UC3, cv::Scalar(0, 0, 0));
  const cv::Mat out = deflicker.process(black);

  cv::Mat expected;
  cv::cvtColor(cv::Mat(8, 16, CV_8UC3, cv::Scalar(112, 128, 128)), expected, cv::COLOR_Lab2RGB);
  EXPECT_TRUE(same_pixels(out, expected));
  // The guards serve the mapping only: the history keeps the measured zero.
  EXPECT_FLOAT_EQ(deflicker.history().back().sigma, 0.0F);
  EXPECT_FLOAT_EQ(deflicker.history().back().mu, 0.0F);
}

struct StepCase {
  const char* name;
  int window_size;
  int earlier_frames;  // of lightness 90 and 110: mean 100, sigma 10
  int step_dark_l;     // the step frame, sigma 10 as well
  int step_bright_l;
  int expected_dark_l;
  int expected_bright_l;
};

TEST(ProDeflicker, BrightnessStepIsPulledTowardsTheRunningMeanAndTruncated) {
  const std::vector<StepCase> cases = {
      // avg_mu = (14 * 100 + 150) / 15 = 103.33: 140 -> 93.33, 160 -> 113.33.
      {"step of 50 after 14 frames", 15, 14, 140, 160, 93, 113},
      // avg_mu = (100 + 151) / 2 = 125.5: 141 -> 115.5, 161 -> 135.5, never rounded up.
      {"half steps truncate", 2, 1, 141, 161, 115, 135},
  };
  for (const auto& c : cases) {
    ProDeflicker deflicker(c.window_size);
    for (int k = 0; k < c.earlier_frames; ++k) deflicker.process(two_tone(90, 110));
    const cv::Mat out = deflicker.process(two_tone(c.step_dark_l, c.step_bright_l));

    cv::Mat expected_lab(8, 16, CV_8UC3, cv::Scalar(c.expected_dark_l, 128, 128));
    expected_lab.colRange(8, 16).setTo(cv::Scalar(c.expected_bright_l, 128, 128));
    cv::Mat expected;
    cv::cvtColor(expected_lab, expected, cv::COLOR_Lab2RGB);
    EXPECT_TRUE(same_pixels(out, expected)) << c.name;
  }
}

double mean_lightness(const cv::Mat& rgb) {
  std::vector<cv::Mat> planes;
  cv::split(to_lab(rgb), planes);
  return cv::mean(planes[0])[0];
}

// Standard deviation of the L plane, the sigma the deflicker measures.
double lightness_spread(const cv::Mat& rgb) {
  std::vector<cv::Mat> planes;
  cv::split(to_lab(rgb), planes);
  cv::Scalar mean;
  cv::Scalar spread;
  cv::meanStdDev(planes[0], mean, spread);
  return spread[0];
}

// Until the default window fills, averages divide by the frames present, so after k + 1 frames the
// output's mean and spread match the means of the inputs' so far.
TEST(ProDeflicker, AveragesRunOverTheFramesPresentUntilTheWindowIsFull) {
  ProDeflicker deflicker;
  const std::vector<cv::Mat> frames = {random_colours(5, 40, 120), random_colours(6, 90, 250),
                                       random_colours(7, 0, 256)};
  double mu_sum = 0.0;
  double sigma_sum = 0.0;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    mu_sum += mean_lightness(frames[k]);
    sigma_sum += lightness_spread(frames[k]);
    const cv::Mat out = deflicker.process(frames[k]);
    const double present = static_cast<double>(k + 1);
    // One step of L for the truncation plus one for the Lab round trip.
    EXPECT_NEAR(mean_lightness(out), mu_sum / present, 1.5) << "frame " << k;
    EXPECT_NEAR(lightness_spread(out), sigma_sum / present, 1.0) << "frame " << k;
  }
}

// With a window of 3, five frames at 60 to 140 leave only 100, 120 and 140, oldest first.
TEST(ProDeflicker, HistoryHoldsTheLastWindowOfMeasuredPairs) {
  ProDeflicker deflicker(3);
  const std::vector<int> levels = {60, 80, 100, 120, 140};
  for (int level : levels) deflicker.process(two_tone(level, level));
  ASSERT_EQ(deflicker.history().size(), 3U);
  EXPECT_FLOAT_EQ(deflicker.history()[0].mu, 100.0F);
  EXPECT_FLOAT_EQ(deflicker.history()[2].mu, 140.0F);
}

struct ClampCase {
  const char* name;
  int history_dark_l;  // the two lightness levels of the frames before the ramp
  int history_bright_l;
  int clamped_column;
  int clamped_value;
};

// A grey ramp after frames of similar spread but very different brightness maps
// part of its range beyond 0..255; those values must saturate, never wrap.
TEST(ProDeflicker, ClampsMappedLightnessInsteadOfWrapping) {
  const std::vector<ClampCase> cases = {
      {"bright history pushes the top above 255", 130, 255, 255, 255},
      {"dark history pushes the bottom below 0", 0, 125, 0, 0},
  };
  for (const auto& c : cases) {
    ProDeflicker deflicker;
    for (int k = 0; k < 14; ++k) deflicker.process(two_tone(c.history_dark_l, c.history_bright_l));
    const cv::Mat out = deflicker.process(grey_ramp());
    cv::Mat grey;
    cv::cvtColor(out, grey, cv::COLOR_RGB2GRAY);
    // A wrap would drop a high value below its neighbour, so a non-decreasing ramp shows the
    // mapped values saturated.
    for (int x = 1; x < 256; ++x)
      ASSERT_GE(grey.at<unsigned char>(0, x), grey.at<unsigned char>(0, x - 1)) << c.name << " at " << x;
    EXPECT_EQ(grey.at<unsigned char>(0, c.clamped_column), c.clamped_value) << c.name;
  }
}

// Empty, single-channel, 16-bit and float frames throw and leave the one recorded frame. The next
// output then equals that of a fresh instance given the same single frame, so no failed call left
// state behind.
TEST(ProDeflicker, RejectsFramesThatAreNotEightBitRgbAndKeepsItsHistory) {
  ProDeflicker deflicker;
  deflicker.process(two_tone(90, 110));
  const std::vector<cv::Mat> bad = {cv::Mat(), cv::Mat(0, 0, CV_8UC3), cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)),
                                    cv::Mat(4, 4, CV_16UC3, cv::Scalar(9, 9, 9)),
                                    cv::Mat(4, 4, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5))};
  for (const auto& frame : bad) EXPECT_THROW(deflicker.process(frame), cv::Exception);
  ASSERT_EQ(deflicker.history().size(), 1U);

  ProDeflicker fresh;
  fresh.process(two_tone(90, 110));
  EXPECT_TRUE(same_pixels(deflicker.process(two_tone(140, 160)), fresh.process(two_tone(140, 160))));
}

// A dusk: the lightness of a textured scene falls steadily, and every frame
// is made brighter or darker by a random gain on top.
struct FlickeringRamp {
  // Level falls from 180 at frame 0 to 70 at frame 59 (180 - 110 * 59 / 59).
  static constexpr int kFrames = 60;
  std::vector<cv::Mat> truth;      // without the flicker
  std::vector<cv::Mat> flickered;  // what the camera recorded

  FlickeringRamp() {
    // One texture of +-30 from a fixed seed is shared by all frames, so frames differ only in
    // level and gain.
    cv::Mat texture(48, 64, CV_32FC1);
    cv::RNG rng(31);
    rng.fill(texture, cv::RNG::UNIFORM, -30.0, 30.0);
    for (int k = 0; k < kFrames; ++k) {
      const double level = 180.0 - 110.0 * k / (kFrames - 1);
      // Each frame draws its gain in 0.88..1.12 from the same generator, while its truth twin uses
      // gain 1.
      const double gain = 1.0 + rng.uniform(-0.12, 0.12);
      truth.push_back(lab_frame(texture, level, 1.0));
      flickered.push_back(lab_frame(texture, level, gain));
    }
  }

  static cv::Mat lab_frame(const cv::Mat& texture, double level, double gain) {
    // Values stay within about 35 to 235, so the 8-bit conversion rounds but never saturates.
    cv::Mat lightness = (texture + level) * gain;
    cv::Mat l8;
    lightness.convertTo(l8, CV_8UC1);
    // a at 140 and b at 120 give every frame the same tint.
    const std::vector<cv::Mat> planes = {l8, cv::Mat(l8.size(), CV_8UC1, cv::Scalar(140)),
                                         cv::Mat(l8.size(), CV_8UC1, cv::Scalar(120))};
    cv::Mat lab;
    cv::merge(planes, lab);
    cv::Mat rgb;
    cv::cvtColor(lab, rgb, cv::COLOR_Lab2RGB);
    return rgb;
  }
};

// Each frame is pushed and every ready frame taken at once. Once the input runs out, the held
// frames are taken until none remain, so the output is as long as the input.
std::vector<cv::Mat> deflickered(const std::vector<cv::Mat>& frames, Smoothing smoothing) {
  ProDeflicker deflicker(15, smoothing);
  std::vector<cv::Mat> out;
  for (const cv::Mat& frame : frames) {
    deflicker.push(frame);
    while (deflicker.ready()) out.push_back(deflicker.take());
  }
  while (deflicker.held() > 0) out.push_back(deflicker.take());
  return out;
}

// Mean lightness of each output frame against the flicker-free frame's.
std::vector<double> lightness_errors(const std::vector<cv::Mat>& out, const std::vector<cv::Mat>& truth) {
  std::vector<double> errors;
  for (std::size_t k = 0; k < out.size(); ++k)
    errors.push_back(mean_lightness(out[k]) - mean_lightness(truth[k]));
  return errors;
}

double mean_abs(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += std::abs(v);
  return sum / static_cast<double>(values.size());
}

// Flicker: how much the error jumps from one frame to the next.
double jitter(const std::vector<double>& errors) {
  double sum = 0.0;
  for (std::size_t k = 1; k < errors.size(); ++k)
    sum += (errors[k] - errors[k - 1]) * (errors[k] - errors[k - 1]);
  // Root mean square of the n - 1 steps between neighbours, so a steady offset alone scores zero.
  return std::sqrt(sum / static_cast<double>(errors.size() - 1));
}

TEST(ProDeflicker, CentredSmoothingFollowsABrightnessRampAndRemovesTheFlicker) {
  const FlickeringRamp ramp;
  const std::vector<cv::Mat> trailing = deflickered(ramp.flickered, Smoothing::trailing);
  const std::vector<cv::Mat> centred = deflickered(ramp.flickered, Smoothing::centred);
  // Draining the held frames keeps the centred output aligned frame for frame with the truth.
  ASSERT_EQ(centred.size(), ramp.flickered.size());

  const std::vector<double> input = lightness_errors(ramp.flickered, ramp.truth);
  const std::vector<double> behind = lightness_errors(trailing, ramp.truth);
  const std::vector<double> around = lightness_errors(centred, ramp.truth);
  // The trailing average stays about 7 frames of the ramp behind it.
  EXPECT_GT(mean_abs(behind), 8.0);
  EXPECT_LT(mean_abs(around), 0.25 * mean_abs(behind));
  // Jitter looks only at frame-to-frame steps of the error, so it measures leftover flicker apart
  // from the centred window's small steady error.
  EXPECT_LT(jitter(around), 0.2 * jitter(input));
}

// Frame j is mapped onto the averages of frames j - h .. j + h with
// h = min(1, j, 3 - j): frame 0 and frame 3 onto themselves.
TEST(ProDeflicker, CentredWindowShrinksSymmetricallyAtBothEnds) {
  const std::vector<int> means = {60, 90, 150, 120};  // each frame: mean +- 10
  ProDeflicker deflicker(3, Smoothing::centred);
  std::vector<cv::Mat> out;
  for (int mean : means) {
    deflicker.push(two_tone(mean - 10, mean + 10));
    // The centred window of 3 never needs more than two frames held at a push.
    EXPECT_LE(deflicker.held(), 2U);
    while (deflicker.ready()) out.push_back(deflicker.take());
  }
  // After the last push one frame is still held; take maps it on the window shrunk at the end.
  ASSERT_EQ(out.size(), 3U);
  out.push_back(deflicker.take());
  EXPECT_EQ(deflicker.held(), 0U);
  // (60 + 90 + 150) / 3 = 100 and (90 + 150 + 120) / 3 = 120; the end frames map onto themselves.
  const std::vector<int> expected_means = {60, 100, 120, 120};
  for (std::size_t k = 0; k < out.size(); ++k) {
    cv::Mat expected_lab(8, 16, CV_8UC3, cv::Scalar(expected_means[k] - 10, 128, 128));
    expected_lab.colRange(8, 16).setTo(cv::Scalar(expected_means[k] + 10, 128, 128));
    cv::Mat expected;
    cv::cvtColor(expected_lab, expected, cv::COLOR_Lab2RGB);
    EXPECT_TRUE(same_pixels(out[k], expected)) << "frame " << k;
  }
}

// A rejected push adds nothing, leaving two valid frames held and a window of 5 not yet ready;
// process is refused in centred mode with logic_error.
TEST(ProDeflicker, CentredFailedPushKeepsTheHeldFrames) {
  ProDeflicker deflicker(5, Smoothing::centred);
  deflicker.push(two_tone(90, 110));
  EXPECT_THROW(deflicker.push(cv::Mat(4, 4, CV_16UC3, cv::Scalar(9, 9, 9))), cv::Exception);
  deflicker.push(two_tone(140, 160));
  EXPECT_EQ(deflicker.held(), 2U);
  EXPECT_FALSE(deflicker.ready());
  EXPECT_THROW(deflicker.process(two_tone(90, 110)), std::logic_error);
}

// A window of zero frames is rejected at construction.
TEST(ProDeflicker, RefusesAnEmptyWindow) { EXPECT_THROW(ProDeflicker(0), std::invalid_argument); }

}  // namespace
}  // namespace qc
