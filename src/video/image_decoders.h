// The format-specific halves of image_loader: each reads an already opened
// file positioned at its start, and throws std::runtime_error on failure.
#pragma once

#include <cstdio>
#include <opencv2/core.hpp>

#include "video/image_size.h"

namespace qc::detail {

ImageSize read_jpeg_size(std::FILE* file);
// Decoded at a reduced scale when the image is much larger than `target`
// (ignored while either side is 0); see load_rgb_image.
cv::Mat decode_jpeg(std::FILE* file, ImageSize target);

ImageSize read_png_size(std::FILE* file);
cv::Mat decode_png(std::FILE* file);

}  // namespace qc::detail
