#include "video/corners.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace qc {
namespace {

constexpr int kBlockSize = 3;
constexpr int kGradientSize = 3;
// Rows of a band: its gradients, their products and eigenvalues (24 bytes a
// pixel) stay within about 1.5 MB.
constexpr int kBandBytes = 1536 * 1024;
constexpr int kMinBandRows = 16;

}  // namespace

void CornerDetector::find(const cv::Mat& gray, const cv::Mat& mask, int max_corners, double quality,
                          double min_distance, std::vector<cv::Point2f>& corners) {
  CV_CheckTypeEQ(gray.type(), CV_8UC1, "corners are found on an 8-bit grey image");
  CV_Assert(quality > 0 && min_distance >= 0 && max_corners > 0);
  CV_Assert(mask.empty() || (mask.type() == CV_8UC1 && mask.size() == gray.size()));
  corners.clear();
  if (gray.empty()) return;
  const int rows = gray.rows;
  const int cols = gray.cols;

  // The eigenvalue of a row needs the gradients one row above and below it
  // and those the pixels one row further: computed on a band with a row of
  // margin at each side (the grey around it is read as it is, the image's
  // edges reflected as for the whole image), of which the margin is dropped.
  eig_.create(gray.size(), CV_32F);
  const int band_rows = std::max(kMinBandRows, kBandBytes / std::max(1, cols * 24));
  for (int y0 = 0; y0 < rows; y0 += band_rows) {
    const int y1 = std::min(rows, y0 + band_rows);
    const int from = std::max(0, y0 - 1);
    const int to = std::min(rows, y1 + 1);
    cv::cornerMinEigenVal(gray.rowRange(from, to), band_, kBlockSize, kGradientSize);
    band_.rowRange(y0 - from, y0 - from + (y1 - y0)).copyTo(eig_.rowRange(y0, y1));
  }

  double strongest = 0;
  cv::minMaxLoc(eig_, nullptr, &strongest, nullptr, nullptr, mask);
  cv::threshold(eig_, eig_, strongest * quality, 0, cv::THRESH_TOZERO);
  cv::dilate(eig_, peaks_, cv::Mat());

  // Local maxima, the image's outermost pixels left out.
  candidates_.clear();
  for (int y = 1; y < rows - 1; ++y) {
    const float* e = eig_.ptr<float>(y);
    const float* p = peaks_.ptr<float>(y);
    const unsigned char* m = mask.empty() ? nullptr : mask.ptr(y);
    for (int x = 1; x < cols - 1; ++x) {
      const float v = e[x];
      if (v != 0 && v == p[x] && (m == nullptr || m[x] != 0)) candidates_.push_back(e + x);
    }
  }
  if (candidates_.empty()) return;
  // Strongest first; equal ones the later in the image first, so that the
  // order never depends on the sort.
  std::sort(candidates_.begin(), candidates_.end(), [](const float* a, const float* b) {
    return *a > *b ? true : *a < *b ? false : a > b;
  });

  const auto position = [this](const float* e) {
    const auto offset = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(e) - eig_.data);
    const int y = static_cast<int>(offset / eig_.step[0]);
    const int x = static_cast<int>((offset - y * eig_.step[0]) / sizeof(float));
    return cv::Point(x, y);
  };
  if (min_distance < 1) {
    for (const float* e : candidates_) {
      corners.emplace_back(position(e));
      if (static_cast<int>(corners.size()) == max_corners) break;
    }
    return;
  }
  // Kept corners by cells of the minimum distance: only the 3x3 cells
  // around a candidate can hold one too close to it.
  const int cell = cvRound(min_distance);
  const int grid_cols = (cols + cell - 1) / cell;
  const int grid_rows = (rows + cell - 1) / cell;
  grid_.resize(static_cast<std::size_t>(grid_cols) * grid_rows);
  for (auto& c : grid_) c.clear();
  const double min_squared = min_distance * min_distance;
  for (const float* e : candidates_) {
    const cv::Point p = position(e);
    const int cx = p.x / cell;
    const int cy = p.y / cell;
    bool far_enough = true;
    for (int gy = std::max(0, cy - 1); far_enough && gy <= std::min(grid_rows - 1, cy + 1); ++gy) {
      for (int gx = std::max(0, cx - 1); far_enough && gx <= std::min(grid_cols - 1, cx + 1); ++gx) {
        for (const cv::Point2f& kept : grid_[static_cast<std::size_t>(gy) * grid_cols + gx]) {
          const float dx = static_cast<float>(p.x) - kept.x;
          const float dy = static_cast<float>(p.y) - kept.y;
          if (dx * dx + dy * dy < min_squared) {
            far_enough = false;
            break;
          }
        }
      }
    }
    if (!far_enough) continue;
    grid_[static_cast<std::size_t>(cy) * grid_cols + cx].emplace_back(p);
    corners.emplace_back(p);
    if (static_cast<int>(corners.size()) == max_corners) break;
  }
}

CornerDetector& thread_corner_detector() {
  thread_local CornerDetector detector;
  return detector;
}

}  // namespace qc
