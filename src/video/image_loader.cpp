#include "video/image_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a named pipe, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  return "is not a regular file";
}

// Only regular files are read. The open itself never waits (a named pipe
// without a writer would block it for ever), and the kind is tested on the
// opened descriptor, so a file swapped in between is caught too.
FilePtr open_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw std::runtime_error(std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::runtime_error(kind_of(st.st_mode));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FilePtr file(::fdopen(fd, "rb"));
  if (!file) {
    const int err = errno;
    ::close(fd);
    throw std::runtime_error(std::strerror(err));
  }
  return file;
}

// Formats are told apart by their signatures, so a PNG named .jpg (or the
// reverse) still opens.
ImageFormat sniff_format(std::FILE* file) {
  unsigned char head[8] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  const bool read_failed = std::ferror(file) != 0;
  const int err = errno;
  std::rewind(file);
  static constexpr unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ImageFormat::jpeg;
  if (got == 8 && std::memcmp(head, png_signature, 8) == 0) return ImageFormat::png;
  if (read_failed) throw std::runtime_error(std::strerror(err));
  if (got == 0) throw std::runtime_error("empty file");
  throw std::runtime_error("not a JPEG or PNG image");
}

// A JPEG's size is checked by its decoder, at the scale it decodes: what
// it allocates, not what it declares, is bounded.
ImageSize read_size(std::FILE* file, ImageFormat format) {
  if (format == ImageFormat::jpeg) {
    const ImageSize size = detail::read_jpeg_size(file);
    if (size.width <= 0 || size.height <= 0) throw std::runtime_error("declares no pixels");
    return size;
  }
  const ImageSize size = detail::read_png_size(file);
  check_declared_size(size);
  return size;
}

}  // namespace

void check_declared_size(ImageSize size) {
  if (size.width <= 0 || size.height <= 0) throw std::runtime_error("declares no pixels");
  if (static_cast<long long>(size.width) * size.height <= kMaxImagePixels) return;
  throw std::runtime_error("declares " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                           " pixels, more than the " + std::to_string(kMaxImagePixels / 1'000'000) +
                           " megapixels an image may have");
}

ImageSize read_image_size(const std::string& path) {
  FilePtr file = open_file(path);
  return read_size(file.get(), sniff_format(file.get()));
}

cv::Mat load_rgb_image(const std::string& path, ImageSize scaled_to) {
  FilePtr file = open_file(path);
  return load_rgb_image(file.get(), scaled_to);
}

cv::Mat load_rgb_image(std::FILE* file, ImageSize scaled_to) {
  const ImageFormat format = sniff_format(file);
  // The declared size is checked before the decoder allocates anything for
  // it: a few hundred bytes can declare gigabytes of pixels.
  read_size(file, format);
  std::rewind(file);
  return format == ImageFormat::jpeg ? detail::decode_jpeg(file, scaled_to) : detail::decode_png(file);
}

bool is_16bit_png(const std::string& path) {
  try {
    FilePtr file = open_file(path);
    return sniff_format(file.get()) == ImageFormat::png && detail::read_png_bit_depth(file.get()) == 16;
  } catch (const std::exception&) {
    return false;
  }
}

cv::Mat load_deep_rgb_image(const std::string& path) {
  FilePtr file = open_file(path);
  const ImageFormat format = sniff_format(file.get());
  if (format != ImageFormat::png) return load_rgb_image(file.get());
  read_size(file.get(), format);
  std::rewind(file.get());
  return detail::decode_png(file.get(), true);
}

double mean_luma(const cv::Mat& rgb) {
  const cv::Scalar m = cv::mean(rgb);
  const double scale = rgb.depth() == CV_16U ? 1.0 / 257.0 : 1.0;
  return scale * (0.299 * m[0] + 0.587 * m[1] + 0.114 * m[2]);
}

std::optional<double> quick_mean_luma(const std::string& path) {
  FilePtr file = open_file(path);
  if (sniff_format(file.get()) != ImageFormat::jpeg) return std::nullopt;
  read_size(file.get(), ImageFormat::jpeg);
  std::rewind(file.get());
  return detail::jpeg_mean_luma(file.get());
}

}  // namespace qc
