// Lanczos (a = 3) resampling of 8-bit RGB images.
#pragma once

#include <opencv2/core.hpp>

namespace qc {

// `rgb` (CV_8UC3, any channel order) resized to exactly width x height with
// a separable windowed sinc of three lobes. On a reduction the kernel is
// stretched by the reduction factor, so it averages over every source pixel
// it covers and fine detail does not fold back as moiré (a fixed 8x8 kernel
// such as cv::INTER_LANCZOS4 does alias). An axis whose size is unchanged is
// copied, not resampled. Throws std::runtime_error for an empty or non-CV_8UC3
// source or a target width or height below 1.
cv::Mat lanczos_resize(const cv::Mat& rgb, int width, int height);

}  // namespace qc
