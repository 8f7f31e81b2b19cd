// JPEG through libjpeg directly: libjpeg reports a premature end of data only
// as a warning and decodes what arrived, which is what a truncated file needs.
#include <csetjmp>
#include <cstdio>
#include <stdexcept>

// jpeglib.h uses FILE and size_t without declaring them.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <string>

#include "video/image_decoders.h"
#include "video/image_loader.h"

namespace qc::detail {
namespace {

// libjpeg reports fatal errors through a callback that must not return; it
// jumps back to run(). Bodies given to run() therefore hold no locals with
// destructors: a jump would skip them.
class JpegSession {
 public:
  explicit JpegSession(std::FILE* file) {
    cinfo_.err = jpeg_std_error(&errors_.pub);
    errors_.pub.error_exit = &JpegSession::on_error;
    // Warnings (corrupt or missing data) are not failures here; keep them
    // off standard error.
    errors_.pub.output_message = [](j_common_ptr) {};
    jpeg_create_decompress(&cinfo_);
    // Beyond this libjpeg fails (it has no backing store) instead of
    // allocating, whatever size the file declares.
    cinfo_.mem->max_memory_to_use = kMaxJpegDecoderBytes;
    jpeg_stdio_src(&cinfo_, file);
  }
  ~JpegSession() { jpeg_destroy_decompress(&cinfo_); }
  JpegSession(const JpegSession&) = delete;
  JpegSession& operator=(const JpegSession&) = delete;

  jpeg_decompress_struct& cinfo() { return cinfo_; }

  template <class Body>
  void run(Body&& body) {
    if (setjmp(errors_.jump) != 0) throw std::runtime_error(errors_.message);
    body();
  }

 private:
  struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
  };

  static void on_error(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (cinfo->err->msg_code == JERR_NO_BACKING_STORE && cinfo->is_decompressor) {
      // The whole-image buffers would pass max_memory_to_use.
      const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
      std::snprintf(errors->message, sizeof errors->message,
                    "declares %u x %u pixels, more than a JPEG of its kind (progressive or multi-scan) "
                    "may have: its decoding would hold over %lld MiB",
                    d->image_width, d->image_height, kMaxJpegDecoderBytes >> 20);
    } else {
      (*cinfo->err->format_message)(cinfo, errors->message);
    }
    std::longjmp(errors->jump, 1);
  }

  ErrorManager errors_{};
  jpeg_decompress_struct cinfo_{};
};

bool is_cmyk(J_COLOR_SPACE space) { return space == JCS_CMYK || space == JCS_YCCK; }

// libjpeg will not turn CMYK into RGB itself. Files with an Adobe marker store
// the inks inverted (255 = no ink), as the software that writes them does.
void cmyk_row_to_rgb(const JSAMPLE* cmyk, unsigned char* rgb, int width, bool inverted) {
  for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const int k = inverted ? cmyk[3] : 255 - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      const int paper = inverted ? cmyk[c] : 255 - cmyk[c];
      rgb[c] = static_cast<unsigned char>((paper * k + 127) / 255);
    }
  }
}

// libjpeg's reduced inverse DCTs are close to taking every second (fourth,
// eighth) sample of the full one, so detail near the stored image's own
// resolution folds back a little. A Lanczos pass that still reduces by this
// much afterwards smooths most of it away; a reduction that lands right at
// the target leaves it in (about 38 dB against a full decode, where a quarter
// more gives over 40).
constexpr double kMinResizeAfterReduction = 1.25;

// The strongest of libjpeg's DCT-domain reductions (1/8, 1/4, 1/2) that keeps
// both sides at least kMinResizeAfterReduction times `target`, or none.
// Dropping the high frequencies before the inverse DCT skips much of its work
// and most of the memory of the full picture.
void choose_reduction(jpeg_decompress_struct& cinfo, ImageSize target) {
  for (const unsigned denom : {8U, 4U, 2U}) {
    cinfo.scale_num = 1;
    cinfo.scale_denom = denom;
    jpeg_calc_output_dimensions(&cinfo);
    if (cinfo.output_width >= kMinResizeAfterReduction * target.width &&
        cinfo.output_height >= kMinResizeAfterReduction * target.height)
      return;
  }
  cinfo.scale_denom = 1;
}

}  // namespace

ImageSize read_jpeg_size(std::FILE* file) {
  JpegSession session(file);
  jpeg_decompress_struct& cinfo = session.cinfo();
  session.run([&] { jpeg_read_header(&cinfo, TRUE); });
  return {static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height)};
}

cv::Mat decode_jpeg(std::FILE* file, ImageSize target) {
  JpegSession session(file);
  jpeg_decompress_struct& cinfo = session.cinfo();
  cv::Mat rgb;
  cv::Mat cmyk;
  bool decode_too_large = false;
  session.run([&] {
    jpeg_read_header(&cinfo, TRUE);
    const bool cmyk_source = is_cmyk(cinfo.jpeg_color_space);
    cinfo.out_color_space = cmyk_source ? JCS_CMYK : JCS_RGB;
    if (target.width > 0 && target.height > 0) choose_reduction(cinfo, target);
    jpeg_calc_output_dimensions(&cinfo);
    if (static_cast<long long>(cinfo.output_width) * cinfo.output_height > kMaxImagePixels) {
      decode_too_large = true;
      return;
    }
    jpeg_start_decompress(&cinfo);
    const int width = static_cast<int>(cinfo.output_width);
    rgb.create(static_cast<int>(cinfo.output_height), width, CV_8UC3);
    if (cmyk_source) cmyk.create(1, width * 4, CV_8U);
    while (cinfo.output_scanline < cinfo.output_height) {
      const int y = static_cast<int>(cinfo.output_scanline);
      JSAMPROW row = cmyk_source ? cmyk.ptr() : rgb.ptr(y);
      jpeg_read_scanlines(&cinfo, &row, 1);
      if (cmyk_source) cmyk_row_to_rgb(cmyk.ptr(), rgb.ptr(y), width, cinfo.saw_Adobe_marker);
    }
    // jpeg_finish_decompress is skipped on purpose: nothing after the last
    // scanline is needed, and a truncated file has nothing there anyway.
  });
  if (decode_too_large) {
    const std::string declared = "declares " + std::to_string(cinfo.image_width) + " x " +
                                 std::to_string(cinfo.image_height) + " pixels";
    if (cinfo.scale_denom <= 1)
      check_declared_size({static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height)});
    throw std::runtime_error(declared + ", more than the " + std::to_string(kMaxImagePixels / 1'000'000) +
                             " megapixels an image may have even when decoded at 1/" +
                             std::to_string(cinfo.scale_denom) + " scale");
  }
  return rgb;
}

std::optional<double> jpeg_mean_luma(std::FILE* file) {
  JpegSession session(file);
  jpeg_decompress_struct& cinfo = session.cinfo();
  bool cmyk_source = false;
  double sum = 0;
  cv::Mat row_buffer;
  session.run([&] {
    jpeg_read_header(&cinfo, TRUE);
    cmyk_source = is_cmyk(cinfo.jpeg_color_space);
    if (cmyk_source) return;
    cinfo.out_color_space = JCS_GRAYSCALE;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    // Each sample is the mean of an 8 x 8 block; the blocks of the last
    // column and row reach past the picture (padded by repeating its edge),
    // so they count for the pixels they cover.
    const int width = static_cast<int>(cinfo.output_width);
    const int height = static_cast<int>(cinfo.output_height);
    const auto last_share = [](JDIMENSION full, int samples) {
      return static_cast<int>(full) - 8 * (samples - 1);
    };
    const int last_column = last_share(cinfo.image_width, width);
    const int last_row = last_share(cinfo.image_height, height);
    row_buffer.create(1, width, CV_8U);
    while (cinfo.output_scanline < cinfo.output_height) {
      const int y = static_cast<int>(cinfo.output_scanline);
      JSAMPROW row = row_buffer.ptr();
      jpeg_read_scanlines(&cinfo, &row, 1);
      long long row_sum = 0;
      for (int x = 0; x + 1 < width; ++x) row_sum += 8 * row[x];
      row_sum += last_column * row[width - 1];
      sum += static_cast<double>(row_sum) * (y + 1 == height ? last_row : 8);
    }
  });
  if (cmyk_source || cinfo.image_width == 0 || cinfo.image_height == 0) return std::nullopt;
  return sum / (static_cast<double>(cinfo.image_width) * cinfo.image_height);
}

}  // namespace qc::detail
