#include "video/image_loader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "video/image_decoders.h"

namespace qc {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

enum class ImageFormat { jpeg, png };

FilePtr open_file(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  return file;
}

// Formats are told apart by their signatures, so a PNG named .jpg (or the
// reverse) still opens.
ImageFormat sniff_format(std::FILE* file) {
  unsigned char head[8] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::rewind(file);
  static constexpr unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ImageFormat::jpeg;
  if (got == 8 && std::memcmp(head, png_signature, 8) == 0) return ImageFormat::png;
  if (got == 0) throw std::runtime_error("empty file");
  throw std::runtime_error("not a JPEG or PNG image");
}

}  // namespace

ImageSize read_image_size(const std::string& path) {
  FilePtr file = open_file(path);
  return sniff_format(file.get()) == ImageFormat::jpeg ? detail::read_jpeg_size(file.get())
                                                       : detail::read_png_size(file.get());
}

cv::Mat load_rgb_image(const std::string& path, ImageSize scaled_to) {
  FilePtr file = open_file(path);
  return sniff_format(file.get()) == ImageFormat::jpeg ? detail::decode_jpeg(file.get(), scaled_to)
                                                       : detail::decode_png(file.get());
}

}  // namespace qc
