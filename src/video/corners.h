// The stabilizer's corner detector: the strongest corners by the smaller
// eigenvalue of the gradients' covariance over 3x3 blocks (Shi-Tomasi), at
// least a minimum distance apart, strongest first. The same corners as
// cv::goodFeaturesToTrack with a block and gradient size of 3, without its
// cost per frame: the eigenvalues are worked out in bands of rows that stay
// in cache, and the frame-sized images are kept for the next frame.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace qc {

class CornerDetector {
 public:
  // Up to `max_corners` (at least 1) corners of the 8-bit grey `gray` whose
  // eigenvalue is at least `quality` (above 0) times the strongest one's,
  // where `mask` (empty, or CV_8UC1 of the grey's size) is not 0; each at
  // least `min_distance` pixels from every stronger one kept.
  void find(const cv::Mat& gray, const cv::Mat& mask, int max_corners, double quality, double min_distance,
            std::vector<cv::Point2f>& corners);

 private:
  cv::Mat eig_;
  cv::Mat band_;
  cv::Mat peaks_;
  std::vector<const float*> candidates_;
  std::vector<std::vector<cv::Point2f>> grid_;
};

// The detector of the calling thread, kept for the thread's next frame.
CornerDetector& thread_corner_detector();

}  // namespace qc
