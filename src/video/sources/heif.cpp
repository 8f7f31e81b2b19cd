// HEIC and AVIF stills through libheif: the primary image as stored (its
// rotation and mirroring left alone, as for JPEGs), its EXIF capture time,
// its size checked before any decoding.
#include <libheif/heif.h>

#include <cctype>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "video/image_loader.h"
#include "video/sources/kinds.h"

namespace qc::sources {
namespace {

// Deleters that free each libheif object with its own release call when its unique_ptr goes out of
// scope, including when an exception is thrown.
struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// libheif's message as one line: its lines (some end in a line break, some
// are blank) joined by "; ".
std::string one_line(const char* message) {
  std::string line;
  std::string_view rest = message ? message : "";
  while (!rest.empty()) {
    const auto end = rest.find_first_of("\r\n");
    std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.remove_suffix(1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.remove_prefix(1);
    if (part.empty()) continue;
    if (!line.empty()) line += "; ";
    line += part;
  }
  // A null message, or one with only blank lines, becomes "not a HEIF image". For example,
  // "Invalid input\n  \nNo ftyp box" becomes "Invalid input; No ftyp box".
  return line.empty() ? "not a HEIF image" : line;
}

void check(const heif_error& error) {
  // Any code other than heif_error_Ok throws, with libheif's message as the reason.
  if (error.code != heif_error_Ok) throw std::runtime_error(one_line(error.message));
}

// An opened file's primary image.
struct Primary {
  // The handle is declared after the context, so it is destroyed first: it is released before the
  // context it came from is freed.
  std::unique_ptr<heif_context, ContextFree> context;
  std::unique_ptr<heif_image_handle, HandleFree> handle;
  ImageSize size;  // as stored
};

Primary open_primary(const std::string& path) {
  // libheif opens the file by name() here, a descriptor already checked to be a regular file, so a
  // pipe or a folder is refused before libheif sees it.
  const OpenedRegularFile file(path);
  Primary p;
  p.context.reset(heif_context_alloc());
  if (!p.context) throw std::runtime_error("out of memory");
  check(heif_context_read_from_file(p.context.get(), file.name().c_str(), nullptr));
  heif_image_handle* handle = nullptr;
  const heif_error error = heif_context_get_primary_image_handle(p.context.get(), &handle);
  // An Ok code that still leaves the handle null counts as no primary image as well.
  if (error.code != heif_error_Ok || handle == nullptr) throw std::runtime_error("has no primary image");
  p.handle.reset(handle);
  // The ispe sizes are the stored ones, before any rotation, which matches decode's
  // ignore_transformations. Checking them here lets size() and decode() refuse an oversized image
  // before any pixels are decoded.
  p.size = {heif_image_handle_get_ispe_width(handle), heif_image_handle_get_ispe_height(handle)};
  check_declared_size(p.size);
  return p;
}

std::optional<std::string> exif_value_of(const std::string& path) {
  try {
    const Primary p = open_primary(path);
    heif_item_id id = 0;
    // Only the first Exif block is read.
    if (heif_image_handle_get_list_of_metadata_block_IDs(p.handle.get(), "Exif", &id, 1) < 1)
      return std::nullopt;
    const std::size_t size = heif_image_handle_get_metadata_size(p.handle.get(), id);
    // With fewer than 4 bytes, there is no room even for the offset.
    if (size < 4) return std::nullopt;
    std::vector<unsigned char> block(size);
    check(heif_image_handle_get_metadata(p.handle.get(), id, block.data()));
    // The block begins with the offset of the TIFF header after those 4 bytes.
    const std::size_t offset = static_cast<std::size_t>(block[0]) << 24 |
                               static_cast<std::size_t>(block[1]) << 16 |
                               static_cast<std::size_t>(block[2]) << 8 | block[3];
    // The offset must leave at least one byte after the 4-byte prefix. With size 100 and offset 6,
    // 90 bytes are passed on, starting at byte 10.
    if (offset >= size - 4) return std::nullopt;
    return exif_original_value(block.data() + 4 + offset, size - 4 - offset);
  } catch (...) {
    return std::nullopt;
  }
}

class Heif final : public FrameSource {
 public:
  std::string_view kind_of(std::string_view /*path*/) const override { return "HEIF"; }
  std::vector<Pattern> patterns() const override {
    return {{".heic", true}, {".heif", true}, {".hif", true}, {".avif", true}};
  }
  std::optional<CaptureTime> capture_time(const std::string& id,
                                          const std::vector<TimeSource>& sources) const override {
    // The EXIF reading is passed as a callable, not as a value already read.
    return read_capture_time(id, sources, [&id] { return exif_value_of(id); });
  }
  // The file is opened and parsed on every call, and nothing is cached between calls.
  ImageSize size(const std::string& id) const override { return open_primary(id).size; }

  DecodedFrame decode(const std::string& id, ImageSize scaled_to) const override {
    const Primary p = open_primary(id);
    // The memory check comes before heif_decode_image, so a picture that is too large is refused
    // without being decoded.
    check_memory_need(memory_need(p.size, scaled_to));
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    // Rotation and mirroring are not applied, so the pixels keep the stored size checked in
    // open_primary.
    options->ignore_transformations = 1;
    heif_image* raw = nullptr;
    check(heif_decode_image(p.handle.get(), &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                            options.get()));
    const std::unique_ptr<heif_image, ImageFree> image(raw);
    int stride = 0;
    const uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (pixels == nullptr || width <= 0 || height <= 0) throw std::runtime_error("decoded to no pixels");
    // This wraps libheif's buffer without copying it. The stride is given because rows may be
    // padded. `stored` is valid only while `image` lives, which is why it is resized or cloned
    // into `rgb` before the return.
    const cv::Mat stored(height, width, CV_8UC3, const_cast<uint8_t*>(pixels),
                         static_cast<std::size_t>(stride));
    // As a JPEG's reduced decode: by a whole factor, still a quarter larger
    // than asked so that the caller's resize filters it.
    int factor = 1;
    if (scaled_to.width > 0 && scaled_to.height > 0) {
      // For a stored 4000×3000 image asked for 1600×1200: 4000/2000 = 2 and 3000/1500 = 2, so the
      // factor is 2 and the result is 2000×1500. Asked for 1920×1080, the smaller ratio is 1.67,
      // which truncates to 1, so the full size is kept.
      factor =
          static_cast<int>(std::min(width / (1.25 * scaled_to.width), height / (1.25 * scaled_to.height)));
    }
    cv::Mat rgb;
    if (factor >= 2) {
      // INTER_AREA averages each factor×factor block of pixels.
      cv::resize(stored, rgb, cv::Size(width / factor, height / factor), 0, 0, cv::INTER_AREA);
    } else {
      rgb = stored.clone();
    }
    return {std::move(rgb), DecodeRoute::decoded};
  }

  long long memory_need(ImageSize stored, ImageSize /*scaled_to*/) const override {
    // The decoded YCbCr planes (16 bits a sample at most), the RGB and its copy.
    return static_cast<long long>(stored.width) * stored.height * (6 + 3 + 3);
  }
};

}  // namespace

// A single instance is built on the first call and returned by reference from then on.
const FrameSource& heif() {
  static const Heif source;
  return source;
}

}  // namespace qc::sources
