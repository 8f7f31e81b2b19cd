// The Lanczos resize against signals with a known right answer: flat
// colours, linear ramps, and stripes too fine for the output grid.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

#include "video/lanczos.h"
#include "video/stripe_pattern.h"

namespace qc {
namespace {

using test::interior_stddev;
using test::sine_stripes;

TEST(LanczosResize, SameSizeGivesEqualPixelsInANewImage) {
  cv::Mat rgb(17, 31, CV_8UC3);
  cv::RNG(1).fill(rgb, cv::RNG::UNIFORM, 0, 256);
  const cv::Mat out = lanczos_resize(rgb, 31, 17);
  EXPECT_EQ(cv::norm(out, rgb, cv::NORM_INF), 0);
  EXPECT_NE(out.data, rgb.data);
}

struct SizeCase {
  int in_w, in_h, out_w, out_h;
};

const SizeCase size_cases[] = {
    {600, 400, 192, 128},  // reduction in both axes
    {101, 77, 33, 19},     // odd sizes
    {40, 30, 123, 91},     // enlargement
    {64, 48, 64, 21},      // one axis only
    {90, 40, 31, 40},      // the other axis only
    {2000, 30, 13, 7},     // large reduction
    {1, 1, 5, 3},          // from a single pixel
    {50, 20, 1, 1},        // to a single pixel
};

TEST(LanczosResize, FlatColourStaysExactlyFlat) {
  const cv::Vec3b colour(10, 200, 77);
  for (const SizeCase& c : size_cases) {
    SCOPED_TRACE(::testing::Message() << c.in_w << "x" << c.in_h << " -> " << c.out_w << "x" << c.out_h);
    const cv::Mat out = lanczos_resize(cv::Mat(c.in_h, c.in_w, CV_8UC3, colour), c.out_w, c.out_h);
    ASSERT_EQ(out.size(), cv::Size(c.out_w, c.out_h));
    ASSERT_EQ(out.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(out, cv::Mat(c.out_h, c.out_w, CV_8UC3, colour), cv::NORM_INF), 0);
  }
}

// A three-tap-per-lobe kernel that sums to one and is symmetric reproduces a
// linear ramp exactly away from the borders, so any offset in the mapping of
// pixel centres, or a channel mixed up with another, shows.
TEST(LanczosResize, LinearRampsLandWherePixelCentresMap) {
  for (const SizeCase& c : size_cases) {
    if (c.in_w < 8 || c.in_h < 8 || c.out_w < 2 || c.out_h < 2) continue;
    SCOPED_TRACE(::testing::Message() << c.in_w << "x" << c.in_h << " -> " << c.out_w << "x" << c.out_h);
    const double rx = 200.0 / c.in_w, ry = 200.0 / c.in_h;
    cv::Mat in(c.in_h, c.in_w, CV_8UC3);
    for (int y = 0; y < c.in_h; ++y)
      for (int x = 0; x < c.in_w; ++x)
        in.at<cv::Vec3b>(y, x) = {cv::saturate_cast<uchar>(20 + rx * x),
                                  cv::saturate_cast<uchar>(20 + ry * y), cv::saturate_cast<uchar>(120)};
    const cv::Mat out = lanczos_resize(in, c.out_w, c.out_h);
    const double sx = static_cast<double>(c.in_w) / c.out_w, sy = static_cast<double>(c.in_h) / c.out_h;
    // Far enough from the borders that the kernel is whole.
    const double reach_x = 3 * std::max(sx, 1.0) + 1, reach_y = 3 * std::max(sy, 1.0) + 1;
    int checked = 0;
    for (int y = 0; y < c.out_h; ++y) {
      for (int x = 0; x < c.out_w; ++x) {
        const double u = (x + 0.5) * sx - 0.5, v = (y + 0.5) * sy - 0.5;
        if (u < reach_x || u > c.in_w - 1 - reach_x || v < reach_y || v > c.in_h - 1 - reach_y) continue;
        const cv::Vec3b p = out.at<cv::Vec3b>(y, x);
        // One step for the input's own rounding, one for the output's.
        ASSERT_NEAR(p[0], 20 + rx * u, 1.5) << "at " << x << "," << y;
        ASSERT_NEAR(p[1], 20 + ry * v, 1.5) << "at " << x << "," << y;
        ASSERT_EQ(p[2], 120) << "at " << x << "," << y;
        ++checked;
      }
    }
    EXPECT_GT(checked, 0);
  }
}

// The filter written the plain way, in double precision, one axis at a time
// with the same 8-bit rounding between the passes.
cv::Mat reference_pass(const cv::Mat& in, int out_len, bool along_x) {
  const int in_len = along_x ? in.cols : in.rows;
  const double scale = static_cast<double>(in_len) / out_len, stretch = std::max(scale, 1.0);
  auto kernel = [](double t) {
    auto sinc = [](double v) {
      return v == 0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v);
    };
    return std::abs(t) < 3 ? sinc(t) * sinc(t / 3) : 0.0;
  };
  cv::Mat out(along_x ? in.rows : out_len, along_x ? out_len : in.cols, CV_8UC3);
  for (int i = 0; i < out_len; ++i) {
    const double center = (i + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(std::floor(center - 3 * stretch + 0.5)));
    const int hi = std::min(in_len, static_cast<int>(std::floor(center + 3 * stretch + 0.5)));
    std::vector<double> w;
    double sum = 0;
    for (int j = lo; j < hi; ++j) sum += w.emplace_back(kernel((j + 0.5 - center) / stretch));
    const int across = along_x ? in.rows : in.cols;
    for (int a = 0; a < across; ++a)
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (int j = lo; j < hi; ++j)
          v += w[j - lo] / sum * (along_x ? in.at<cv::Vec3b>(a, j) : in.at<cv::Vec3b>(j, a))[c];
        (along_x ? out.at<cv::Vec3b>(a, i) : out.at<cv::Vec3b>(i, a))[c] = cv::saturate_cast<uchar>(v);
      }
  }
  return out;
}

TEST(LanczosResize, MatchesAPlainImplementationEverywhere) {
  for (const SizeCase& c : size_cases) {
    SCOPED_TRACE(::testing::Message() << c.in_w << "x" << c.in_h << " -> " << c.out_w << "x" << c.out_h);
    cv::Mat in(c.in_h, c.in_w, CV_8UC3);
    // Mid-range noise: the overshoot of the negative lobes then never
    // reaches 0 or 255, so neither pass order clips. Either order is the same
    // filter; only the rounding in between differs, hence two grey levels.
    cv::RNG(c.in_w * 7 + c.out_h).fill(in, cv::RNG::UNIFORM, 64, 192);
    cv::Mat expected = in;
    if (c.out_h != c.in_h) expected = reference_pass(expected, c.out_h, false);
    if (c.out_w != c.in_w) expected = reference_pass(expected, c.out_w, true);
    EXPECT_LE(cv::norm(lanczos_resize(in, c.out_w, c.out_h), expected, cv::NORM_INF), 2);
  }
}

// Stripes finer than the output can hold must vanish into their mean; what
// remains is aliasing, seen as moiré.
TEST(LanczosResize, StripesTooFineForAThirdOfTheSizeLeaveNoMoire) {
  const double periods[] = {2.2, 2.5, 3.3, 4.0};
  for (const double period : periods) {
    for (const bool vertical : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "period " << period << (vertical ? " vertical" : " horizontal"));
      const cv::Mat in = sine_stripes(600, period, vertical);
      const double ours = interior_stddev(lanczos_resize(in, 200, 200));
      cv::Mat fixed_kernel;
      cv::resize(in, fixed_kernel, cv::Size(200, 200), 0, 0, cv::INTER_LANCZOS4);
      const double theirs = interior_stddev(fixed_kernel);
      EXPECT_LT(ours, 1.0);
      EXPECT_LT(ours * 10, theirs);
    }
  }
}

TEST(LanczosResize, DetailWithinTheOutputsReachIsKept) {
  // A period of 12 source pixels is 4 output pixels after a 3x reduction:
  // comfortably below the output's limit, so the stripes must survive.
  const cv::Mat out = lanczos_resize(sine_stripes(600, 12.0, true), 200, 200);
  EXPECT_GT(interior_stddev(out), 0.8 * 100 / std::sqrt(2.0));
}

TEST(LanczosResize, ReadsARegionOfALargerImage) {
  cv::Mat big(80, 120, CV_8UC3);
  cv::RNG(2).fill(big, cv::RNG::UNIFORM, 0, 256);
  const cv::Mat region = big(cv::Rect(7, 5, 61, 43));
  ASSERT_FALSE(region.isContinuous());
  EXPECT_EQ(cv::norm(lanczos_resize(region, 20, 14), lanczos_resize(region.clone(), 20, 14), cv::NORM_INF),
            0);
}

TEST(LanczosResize, RejectsWhatItCannotResize) {
  const cv::Mat rgb(10, 10, CV_8UC3, cv::Scalar::all(1));
  EXPECT_THROW(lanczos_resize(rgb, 0, 10), std::runtime_error);
  EXPECT_THROW(lanczos_resize(rgb, 10, 0), std::runtime_error);
  EXPECT_THROW(lanczos_resize(rgb, -4, 10), std::runtime_error);
  EXPECT_THROW(lanczos_resize(cv::Mat(), 10, 10), std::runtime_error);
  EXPECT_THROW(lanczos_resize(cv::Mat(10, 10, CV_8UC4, cv::Scalar::all(1)), 5, 5), std::runtime_error);
}

}  // namespace
}  // namespace qc
