// The format-specific halves of image_loader: each reads an already opened
// file positioned at its start, and throws std::runtime_error on failure.
#pragma once

#include <cstdio>
#include <opencv2/core.hpp>
#include <optional>

#include "video/image_size.h"

namespace qc::detail {

ImageSize read_jpeg_size(std::FILE* file);
// Decoded at a reduced scale when the image is much larger than `target`
// (ignored while either side is 0); see load_rgb_image.
cv::Mat decode_jpeg(std::FILE* file, ImageSize target);

// The mean luma (0-255) of a JPEG from a 1/8-scale greyscale decode: the
// block means of the Y channel, whose mean is the picture's. Absent for a
// CMYK JPEG, which has no Y channel.
std::optional<double> jpeg_mean_luma(std::FILE* file);

ImageSize read_png_size(std::FILE* file);
// 8-bit RGB, or with `keep_16` 16-bit RGB (CV_16UC3) from a 16-bit file.
cv::Mat decode_png(std::FILE* file, bool keep_16 = false);
// The bits a channel the header declares: 1, 2, 4, 8 or 16.
int read_png_bit_depth(std::FILE* file);

}  // namespace qc::detail
