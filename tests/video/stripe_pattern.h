// Sine stripes for checking resizes for aliasing: stripes finer than the
// output can hold should come out as a flat field, and the grey-level spread
// left inside the image measures the moiré.
#pragma once

#include <cmath>
#include <numbers>
#include <opencv2/core.hpp>

namespace qc::test {

// A size x size grey CV_8UC3 image, 128 +- 100, with a period of `period`
// pixels across x when `vertical_stripes`, else across y.
inline cv::Mat sine_stripes(int size, double period, bool vertical_stripes = true) {
  cv::Mat m(size, size, CV_8UC3);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const double t = vertical_stripes ? x : y;
      m.at<cv::Vec3b>(y, x) =
          cv::Vec3b::all(cv::saturate_cast<uchar>(128 + 100 * std::sin(2 * std::numbers::pi * t / period)));
    }
  return m;
}

// Standard deviation of the first channel, a tenth of the size away from the
// borders (where a resize has less to work with).
inline double interior_stddev(const cv::Mat& m) {
  const int margin = m.rows / 10;
  cv::Scalar mean, stddev;
  cv::meanStdDev(m(cv::Rect(margin, margin, m.cols - 2 * margin, m.rows - 2 * margin)), mean, stddev);
  return stddev[0];
}

}  // namespace qc::test
