// Fitting an image of another shape than the first image into the frame.
#pragma once

#include <opencv2/core.hpp>

#include "video/image_size.h"

namespace qc {

enum class FrameFit {
  // Scaled to the frame's width and height alike: other shapes are distorted.
  stretch,
  // Scaled to cover the frame and cut from the centre: no border, edges lost.
  crop,
  // Scaled to lie inside the frame, centred on black: the whole image kept.
  pad,
};

// The names of the command line: "stretch", "crop", "pad".
const char* frame_fit_name(FrameFit fit);

// True when the aspect ratios of `image` and `first` differ by more than 1 %:
// less is rounding (the frame's even size) and would not be seen.
bool has_other_shape(ImageSize image, ImageSize first);

// The size to decode `image` at, at least, so that what `fit` keeps of it
// still covers its share of `frame` (for a reduced-scale decode).
ImageSize decode_size_for(ImageSize image, cv::Size frame, FrameFit fit);

// `rgb` (CV_8UC3, or CV_16UC3) made into a frame of `frame` with the Lanczos filter:
// stretched, or cropped or padded as `fit` says. An image of the frame's
// size is returned as it is.
cv::Mat fit_to_frame(const cv::Mat& rgb, cv::Size frame, FrameFit fit);

}  // namespace qc
