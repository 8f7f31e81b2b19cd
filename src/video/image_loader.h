// Opening the JPEG and PNG images of a time-lapse: their size, and their
// pixels as 8-bit RGB.
#pragma once

#include <cstdio>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "video/image_size.h"

namespace qc {

// The most pixels a decoded image may have. The largest sensors of 35 mm,
// APS-C and Micro Four Thirds cameras give 61 megapixels (9504 x 6336),
// phones and drones save 64 megapixels at most (9248 x 6936). A decode that
// would make more is refused before anything is allocated for it, which
// keeps one decoded image under 200 MiB of RGB whatever a file declares (a
// 400-byte PNG can declare 30000 x 30000). A PNG is decoded whole, so this
// caps what it may declare; a JPEG decoded at a reduced scale (see
// load_rgb_image) may declare more: 100 to 200 megapixel originals from
// medium-format and pixel-shift cameras, reduced for 1080p or 4K frames.
inline constexpr long long kMaxImagePixels = 70'000'000;
// What libjpeg itself may hold while decoding: a progressive or multi-scan
// JPEG keeps every coefficient of the whole image, whatever the scale (2
// bytes a sample, 6 a pixel without chroma subsampling). This lets every
// JPEG within kMaxImagePixels through.
inline constexpr long long kMaxJpegDecoderBytes = kMaxImagePixels * 6;

// Throws std::runtime_error naming the size when `size` has no pixels or
// more than kMaxImagePixels.
void check_declared_size(ImageSize size);

// Width and height from the file's header, without decoding its pixels.
// Throws std::runtime_error (the reason in what()) when the file cannot be
// opened, is not a regular file, is not a readable JPEG or PNG image,
// declares no pixels, or is a PNG that declares more than kMaxImagePixels.
// Never blocks on the open.
ImageSize read_image_size(const std::string& path);

// The image's pixels as stored (any EXIF orientation is ignored), as a
// CV_8UC3 matrix in R, G, B order. The format is recognised by the file's
// content, not by its name. Grey, palette and 16-bit images are converted to
// 8 bits per channel; an alpha channel is dropped, not blended. A truncated
// file is decoded as far as its data goes. Throws std::runtime_error (the
// reason in what()) for a file that cannot be opened, a corrupt image, or a
// file that is neither JPEG nor PNG; also, before any decoding, for
// everything read_image_size refuses, and for a JPEG whose decode at the
// scale chosen would have more than kMaxImagePixels or need more than
// kMaxJpegDecoderBytes inside libjpeg.
//
// With `scaled_to` given (both sides above 0), for a caller that resizes the
// image to that size anyway: a large JPEG may come back smaller than stored,
// reduced by 1/2, 1/4 or 1/8 in libjpeg's DCT domain, but always at least a
// quarter larger than `scaled_to` in both sides, so that the caller's resize
// still filters it. That saves time and memory on camera originals. Other
// formats, and JPEGs without room for a reduction, come back at full size.
cv::Mat load_rgb_image(const std::string& path, ImageSize scaled_to = {});
// The same for an image already open (a file in memory), read from its
// start.
cv::Mat load_rgb_image(std::FILE* file, ImageSize scaled_to = {});

// Whether the file at `path` is a PNG of 16 bits a channel, by its header.
// False for anything else, also for a file that cannot be read.
bool is_16bit_png(const std::string& path);
// load_rgb_image at full size, except that a PNG of 16 bits a channel keeps
// them: CV_16UC3, R, G, B, 0 to 65535.
cv::Mat load_deep_rgb_image(const std::string& path);

// The mean BT.601 luma (0-255) of an RGB image (8 or 16 bits a channel).
double mean_luma(const cv::Mat& rgb);

// The mean BT.601 luma of a JPEG as decoded, measured on a 1/8-scale
// greyscale decode (a fraction of a full decode's work; the same mean within
// rounding). Absent for other formats and for CMYK JPEGs: measure their
// decoded pixels with mean_luma. Throws as load_rgb_image does.
std::optional<double> quick_mean_luma(const std::string& path);

}  // namespace qc
