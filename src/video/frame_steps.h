// Steps of the frame path between the processors and the encoder: repeats
// left out, and frames blended for motion blur.
#pragma once

#include <deque>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>

namespace qc {

// Tells a frame that is the same picture as the one before it (a camera
// that sent the same image again): both are reduced to at most 128 pixels
// wide, and their difference is averaged over every 4 x 4 block of that,
// which evens JPEG noise out while a small thing that moved (a car, a bird)
// still stands out in its blocks. The whole frame's mean would average it
// away.
class RepeatFilter {
 public:
  // Below this largest block difference (0-255, any channel) two reduced
  // frames are one picture: JPEG noise of a small frame at quality 70
  // reaches about 5, a thing that moved across a block tens.
  static constexpr double kSameBelow = 8.0;
  // True when `rgb` repeats the frame last given; it then stays the one the
  // next frame is compared with.
  bool repeats(const cv::Mat& rgb);

 private:
  cv::Mat last_;
};

// Each output frame the average, in linear light, of the last `n` frames
// given, kept as a running sum: a frame is converted once when it comes and
// once when it leaves. The first n - 1 frames give no output, so a video of
// K frames becomes K - n + 1.
class FrameBlender {
 public:
  explicit FrameBlender(int n);
  // The blended frame once `n` frames were given, else nothing.
  std::optional<cv::Mat> add(const cv::Mat& rgb);

 private:
  int n_;
  std::deque<cv::Mat> window_;  // the frames in the sum, 8-bit
  cv::Mat sum_;                 // CV_32FC3, linear light
};

}  // namespace qc

namespace qc {

enum class LogoCorner { br, bl, tr, tl };

// A PNG with alpha drawn over every frame, after the processors and the
// time stamp: `size_percent` of the frame's width, in a corner, a margin of
// 2 % of the width from its edges (less when the logo would not fit).
// The logo's pixels as BGRA, 8 bits a channel. Throws with the reason when
// the file is no PNG or can't be read.
cv::Mat read_logo(const std::string& png_path);

class LogoStep {
 public:
  // `logo` (read_logo of `png_path`) scaled for frames of `frame_size`.
  // Throws with the reason when the logo would be taller than the frame.
  LogoStep(const cv::Mat& logo, const std::string& png_path, LogoCorner corner, int size_percent,
           cv::Size frame_size);
  // Draws the logo into `rgb` (CV_8UC3, the frame size given).
  void draw(cv::Mat& rgb) const;
  cv::Rect area() const { return area_; }

 private:
  cv::Mat colour_;  // CV_32FC3, R G B
  cv::Mat alpha_;   // CV_32FC1, 0 to 1
  cv::Rect area_;
};

}  // namespace qc
