// Opening the JPEG and PNG images of a time-lapse: their size, and their
// pixels as 8-bit RGB.
#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace qc {

struct ImageSize {
  int width = 0;
  int height = 0;
};

// Width and height from the file's header, without decoding its pixels.
// Throws std::runtime_error (the reason in what()) when the file cannot be
// opened or is not a readable JPEG or PNG image.
ImageSize read_image_size(const std::string& path);

// The image's pixels as stored (any EXIF orientation is ignored), as a
// CV_8UC3 matrix in R, G, B order. The format is recognised by the file's
// content, not by its name. Grey, palette and 16-bit images are converted to
// 8 bits per channel; an alpha channel is dropped, not blended. A truncated
// file is decoded as far as its data goes. Throws std::runtime_error (the
// reason in what()) for a file that cannot be opened, a corrupt image, or a
// file that is neither JPEG nor PNG.
//
// With `scaled_to` given (both sides above 0), for a caller that resizes the
// image to that size anyway: a large JPEG may come back smaller than stored,
// reduced by 1/2, 1/4 or 1/8 in libjpeg's DCT domain, but always at least a
// quarter larger than `scaled_to` in both sides, so that the caller's resize
// still filters it. That saves time and memory on camera originals. Other
// formats, and JPEGs without room for a reduction, come back at full size.
cv::Mat load_rgb_image(const std::string& path, ImageSize scaled_to = {});

}  // namespace qc
