// Synthetic camera views for the stabilizer: a large textured scene and
// windows into it at known offsets, so that the true motion between two
// frames is known exactly.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace qc::test {

// Smooth random texture with scattered sharp blocks, which give
// well-separated corners; RGB, 8-bit.
inline cv::Mat textured_scene(int width, int height, int seed) {
  cv::RNG rng(seed);
  cv::Mat noise(height, width, CV_32FC1);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 4.0);
  cv::normalize(noise, noise, 40.0, 200.0, cv::NORM_MINMAX);
  cv::Mat grey;
  noise.convertTo(grey, CV_8UC1);
  const int blocks = width * height / 2500;
  for (int k = 0; k < blocks; ++k) {
    const cv::Point corner(rng.uniform(0, width - 12), rng.uniform(0, height - 12));
    const int size = rng.uniform(6, 14);
    cv::rectangle(grey, cv::Rect(corner, cv::Size(size, size)), cv::Scalar(rng.uniform(0, 2) * 255),
                  cv::FILLED);
  }
  cv::Mat rgb;
  cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
  return rgb;
}

// The view of `size` whose content sits `content_offset` pixels right of and
// below where it sits at offset (0, 0); the scene needs `margin` pixels of
// room on every side.
inline cv::Mat view_of(const cv::Mat& scene, cv::Size size, cv::Point content_offset, int margin) {
  return scene(cv::Rect(margin - content_offset.x, margin - content_offset.y, size.width, size.height))
      .clone();
}

}  // namespace qc::test
