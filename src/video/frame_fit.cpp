/*
 * Scales an RGB image to the output frame size in one of three ways: stretched, cut from the
 * centre to cover the frame, or shrunk onto a black frame. It also decides when two images differ
 * in shape enough to need that choice. fit_to_frame finds the region to keep or the inner size,
 * then resizes through `resized`. decode_size_for gives the smallest decode size from which the
 * chosen fit still fills its share of the frame.
 */
#include "video/frame_fit.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "video/lanczos.h"

namespace qc {
namespace {

constexpr double kShapeTolerance = 0.01;

// Rounds to the nearest integer but never returns less than 1, so a very thin region still has a
// size.
int at_least_one(double v) { return std::max(1, static_cast<int>(std::lround(v))); }

// Our own Lanczos filter for 8-bit frames; OpenCV's for 16-bit ones, which
// ours does not take.
cv::Mat resized(const cv::Mat& rgb, int width, int height) {
  if (rgb.depth() == CV_8U) return lanczos_resize(rgb, width, height);
  cv::Mat out;
  cv::resize(rgb, out, cv::Size(width, height), 0, 0, cv::INTER_LANCZOS4);
  return out;
}

}  // namespace

const char* frame_fit_name(FrameFit fit) {
  switch (fit) {
    case FrameFit::crop:
      return "crop";
    case FrameFit::pad:
      return "pad";
    case FrameFit::stretch:
      break;
  }
  // Stretch and any value outside the enum both give "stretch".
  return "stretch";
}

bool has_other_shape(ImageSize image, ImageSize first) {
  // A non-positive side on either image counts as the same shape, so such sizes are neither
  // cropped nor padded.
  if (image.width <= 0 || image.height <= 0 || first.width <= 0 || first.height <= 0) return false;
  const double ratio =
      (static_cast<double>(image.width) * first.height) / (static_cast<double>(image.height) * first.width);
  return std::abs(ratio - 1.0) > kShapeTolerance;
}

ImageSize decode_size_for(ImageSize image, cv::Size frame, FrameFit fit) {
  if (fit == FrameFit::stretch || image.width <= 0 || image.height <= 0) return {frame.width, frame.height};
  const double sx = static_cast<double>(frame.width) / image.width;
  const double sy = static_cast<double>(frame.height) / image.height;
  // Crop: the image covers the frame; pad: it lies inside it.
  const double s = fit == FrameFit::crop ? std::max(sx, sy) : std::min(sx, sy);
  return {at_least_one(std::ceil(image.width * s)), at_least_one(std::ceil(image.height * s))};
}

cv::Mat fit_to_frame(const cv::Mat& rgb, cv::Size frame, FrameFit fit) {
  if (rgb.size() == frame) return rgb;
  const ImageSize image{rgb.cols, rgb.rows};
  const ImageSize target{frame.width, frame.height};
  // A shape within the tolerance is simply resized; the distortion is too small to see.
  if (fit == FrameFit::stretch || !has_other_shape(image, target))
    return resized(rgb, frame.width, frame.height);

  // Wider than the frame, compared without division.
  const bool wider =
      static_cast<double>(rgb.cols) * frame.height > static_cast<double>(rgb.rows) * frame.width;
  if (fit == FrameFit::crop) {
    cv::Rect kept(0, 0, rgb.cols, rgb.rows);
    if (wider) {
      kept.width =
          std::min(rgb.cols, at_least_one(static_cast<double>(rgb.rows) * frame.width / frame.height));
      kept.x = (rgb.cols - kept.width) / 2;
    } else {
      // For 4000x3000 into 1920x1080 the image is not wider than the frame, so the kept height is
      // 4000*1080/1920 = 2250, starting at y = (3000-2250)/2 = 375. The min keeps rounding from
      // reaching past the image.
      kept.height =
          std::min(rgb.rows, at_least_one(static_cast<double>(rgb.cols) * frame.height / frame.width));
      kept.y = (rgb.rows - kept.height) / 2;
    }
    return resized(rgb(kept), frame.width, frame.height);
  }
  cv::Size inside = frame;
  // The same 4000x3000 padded into 1920x1080 is scaled to 1440x1080 and placed at x = 240. The min
  // keeps rounding from going beyond the frame.
  if (wider)
    inside.height =
        std::min(frame.height, at_least_one(static_cast<double>(rgb.rows) * frame.width / rgb.cols));
  else
    inside.width =
        std::min(frame.width, at_least_one(static_cast<double>(rgb.cols) * frame.height / rgb.rows));
  // All zeros is black. Using the input's type keeps a 16-bit image 16-bit.
  cv::Mat out(frame, rgb.type(), cv::Scalar::all(0));
  const cv::Mat scaled = resized(rgb, inside.width, inside.height);
  scaled.copyTo(out(cv::Rect((frame.width - inside.width) / 2, (frame.height - inside.height) / 2,
                             inside.width, inside.height)));
  return out;
}

}  // namespace qc
