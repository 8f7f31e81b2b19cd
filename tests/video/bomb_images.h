// Decompression bombs: tiny files whose headers declare huge images.
#pragma once

#include <zlib.h>

#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace qc::test {

namespace bomb_detail {

inline void put_u32(std::string& out, unsigned long v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

inline void put_chunk(std::string& out, const std::string& type, const std::string& data) {
  put_u32(out, data.size());
  const std::string body = type + data;
  out += body;
  put_u32(out, crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
}

}  // namespace bomb_detail

// A PNG of a few hundred bytes that declares `width` x `height` 8-bit RGB
// pixels: valid chunks, and image data (black rows) for its first rows only.
inline void write_png_bomb(const std::string& path, unsigned width, unsigned height) {
  using namespace bomb_detail;
  std::string ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  ihdr += std::string{8, 2, 0, 0, 0};  // 8 bits, RGB, deflate, no filter, no interlace
  const std::string rows(static_cast<std::size_t>(width * 3 + 1) * 4, '\0');
  std::vector<Bytef> packed(compressBound(static_cast<uLong>(rows.size())));
  uLongf packed_size = static_cast<uLongf>(packed.size());
  if (compress2(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
                static_cast<uLong>(rows.size()), 9) != Z_OK)
    throw std::runtime_error("compress2 failed");
  std::string png("\x89PNG\r\n\x1A\n", 8);
  put_chunk(png, "IHDR", ihdr);
  put_chunk(png, "IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packed_size));
  put_chunk(png, "IEND", "");
  std::ofstream(path, std::ios::binary) << png;
}

// A progressive JPEG of a few KB whose frame header declares `width` x
// `height`: a decoder must hold every coefficient of such an image at once.
inline void write_jpeg_bomb(const std::string& path, unsigned width, unsigned height) {
  cv::Mat noise(64, 64, CV_8UC3);
  cv::randu(noise, 0, 255);
  std::vector<unsigned char> bytes;
  if (!cv::imencode(".jpg", noise, bytes, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}))
    throw std::runtime_error("imencode failed");
  std::string jpeg(bytes.begin(), bytes.end());
  const std::size_t sof = jpeg.find("\xFF\xC2");
  if (sof == std::string::npos) throw std::runtime_error("no progressive frame header");
  // Marker, length, precision, then height and width.
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height & 0xFF);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width & 0xFF);
  std::ofstream(path, std::ios::binary) << jpeg;
}

}  // namespace qc::test
