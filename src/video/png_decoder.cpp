// PNG through libpng directly. The pixels are read progressively, fed the
// file as it comes, so that a truncated file keeps every row its data
// reaches (OpenCV rejects such a file as a whole).
#include <png.h>

#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "video/image_decoders.h"

namespace qc::detail {
namespace {

constexpr char end_of_file_message[] = "unexpected end of file";

// libpng reports fatal errors through a callback that must not return; it
// jumps back to run(). Bodies given to run(), and callbacks from libpng,
// therefore hold no locals with destructors: a jump would skip them.
class PngSession {
 public:
  PngSession() {
    png_ =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &PngSession::on_error, &PngSession::on_warning);
    if (png_) info_ = png_create_info_struct(png_);
    if (!png_ || !info_) {
      png_destroy_read_struct(&png_, &info_, nullptr);
      throw std::runtime_error("out of memory");
    }
  }
  ~PngSession() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngSession(const PngSession&) = delete;
  PngSession& operator=(const PngSession&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }
  const char* message() const { return message_; }
  // libpng's last warning; corrupt data is often reported only this way.
  const char* warning() const { return warning_; }

  // Returns false when libpng failed; message() says why.
  template <class Body>
  bool run(Body&& body) {
    if (setjmp(png_jmpbuf(png_)) != 0) return false;
    body();
    return true;
  }

 private:
  static void on_error(png_structp png, png_const_charp message) {
    PngSession& self = *static_cast<PngSession*>(png_get_error_ptr(png));
    std::strncpy(self.message_, message, sizeof self.message_ - 1);
    png_longjmp(png, 1);
  }

  static void on_warning(png_structp png, png_const_charp message) {
    PngSession& self = *static_cast<PngSession*>(png_get_error_ptr(png));
    std::strncpy(self.warning_, message, sizeof self.warning_ - 1);
  }

  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  char message_[256] = {};
  char warning_[256] = {};
};

void read_from_file(png_structp png, png_bytep data, std::size_t length) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, file) == length) return;
  png_error(png, std::ferror(file) ? std::strerror(errno) : end_of_file_message);
}

// Asks libpng for 8-bit RGB whatever the file holds, or 16-bit RGB (in the
// machine's byte order) from a 16-bit file when `keep_16`. Gamma and colour
// profiles are left alone: the pixels are used as stored.
void request_rgb(png_structp png, png_infop info, bool keep_16) {
  const int color_type = png_get_color_type(png, info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  const bool deep = keep_16 && png_get_bit_depth(png, info) == 16;
  if (deep) {
    if (std::endian::native == std::endian::little) png_set_swap(png);
  } else if (png_get_bit_depth(png, info) == 16) {
    png_set_scale_16(png);
  }
  // Alpha, and the transparency of palette and tRNS images, is discarded
  // rather than blended onto any background.
  png_set_strip_alpha(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != png_get_image_width(png, info) * (deep ? 6 : 3))
    png_error(png, "unsupported PNG pixel layout");
}

// What the progressive reader's callbacks fill in.
struct Decoding {
  bool keep_16 = false;
  cv::Mat rgb;
  bool has_rows = false;
  bool complete = false;
};

Decoding& decoding_of(png_structp png) { return *static_cast<Decoding*>(png_get_progressive_ptr(png)); }

void on_header(png_structp png, png_infop info) {
  Decoding& decoding = decoding_of(png);
  request_rgb(png, info, decoding.keep_16);
  const char* failure = nullptr;
  try {
    // Whatever a truncated file never delivers stays black.
    decoding.rgb = cv::Mat::zeros(static_cast<int>(png_get_image_height(png, info)),
                                  static_cast<int>(png_get_image_width(png, info)),
                                  png_get_bit_depth(png, info) == 16 ? CV_16UC3 : CV_8UC3);
  } catch (const std::exception&) {
    failure = "not enough memory for the image";
  }
  if (failure) png_error(png, failure);
}

void on_row(png_structp png, png_bytep row, png_uint_32 row_number, int /*pass*/) {
  Decoding& decoding = decoding_of(png);
  if (!row || row_number >= static_cast<png_uint_32>(decoding.rgb.rows)) return;
  // Merges an interlace pass into what the earlier passes left in the row.
  png_progressive_combine_row(png, decoding.rgb.ptr(static_cast<int>(row_number)), row);
  decoding.has_rows = true;
}

void on_end(png_structp png, png_infop) { decoding_of(png).complete = true; }

}  // namespace

ImageSize read_png_size(std::FILE* file) {
  PngSession session;
  png_set_read_fn(session.png(), file, &read_from_file);
  if (!session.run([&] { png_read_info(session.png(), session.info()); }))
    throw std::runtime_error(session.message());
  return {static_cast<int>(png_get_image_width(session.png(), session.info())),
          static_cast<int>(png_get_image_height(session.png(), session.info()))};
}

int read_png_bit_depth(std::FILE* file) {
  PngSession session;
  png_set_read_fn(session.png(), file, &read_from_file);
  if (!session.run([&] { png_read_info(session.png(), session.info()); }))
    throw std::runtime_error(session.message());
  return png_get_bit_depth(session.png(), session.info());
}

cv::Mat decode_png(std::FILE* file, bool keep_16) {
  PngSession session;
  Decoding decoding;
  decoding.keep_16 = keep_16;
  png_set_progressive_read_fn(session.png(), &decoding, &on_header, &on_row, &on_end);
  unsigned char buffer[64 * 1024];
  bool read_failed = false;
  const bool decoded = session.run([&] {
    // A file that ends early is not an error here: the rows it held are
    // kept, and one that lacks only its closing chunk is whole.
    while (!decoding.complete) {
      const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
      if (got == 0) {
        read_failed = std::ferror(file) != 0;
        return;
      }
      png_process_data(session.png(), session.info(), buffer, got);
    }
  });
  if (!decoded) throw std::runtime_error(session.message());
  if (read_failed) throw std::runtime_error(std::strerror(errno));
  if (!decoding.has_rows) {
    // libpng reports damaged image data as a warning and then delivers no
    // row: that warning is the reason.
    if (*session.warning()) throw std::runtime_error(session.warning());
    throw std::runtime_error(decoding.complete ? "the image data holds no row of pixels"
                                               : "unexpected end of file before the first row of pixels");
  }
  return decoding.rgb;
}

}  // namespace qc::detail
