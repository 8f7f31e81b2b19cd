// Camera RAW stills through LibRaw: the embedded preview when it is at
// least the size asked for (most cameras embed a full-size JPEG, decoded by
// the image loader's JPEG decoder), else LibRaw's half-size decode, else a
// whole decode; the camera's white balance, colour in sRGB, pixels as
// stored (no rotation). The capture time comes from the RAW's EXIF, or
// from LibRaw's reading of it where exiv2 cannot read the file.
#include <libraw/libraw.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "video/image_loader.h"
#include "video/sources/kinds.h"

namespace qc::sources {
namespace {

struct ImageFree {
  void operator()(libraw_processed_image_t* i) const { LibRaw::dcraw_clear_mem(i); }
};
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void check(int code) {
  if (code != LIBRAW_SUCCESS) throw std::runtime_error(libraw_strerror(code));
}

// A RAW opened by LibRaw: its header read, its data not yet.
struct OpenedRaw {
  std::unique_ptr<LibRaw> raw = std::make_unique<LibRaw>();
  ImageSize size;  // of a whole decode
};

OpenedRaw open_raw(const std::string& path) {
  const OpenedRegularFile file(path);
  OpenedRaw opened;
  libraw_output_params_t& params = opened.raw->imgdata.params;
  params.use_camera_wb = 1;
  params.output_color = 1;  // sRGB
  params.output_bps = 8;
  params.user_flip = 0;  // as stored
  if (const int code = opened.raw->open_file(file.name().c_str()); code != LIBRAW_SUCCESS) {
    // LibRaw reads a short file that is no RAW past its end: its "I/O error"
    // would blame the disk.
    throw std::runtime_error(std::string("cannot be read as a RAW: ") +
                             (code == LIBRAW_IO_ERROR ? "it ends before LibRaw finds a RAW picture in it"
                                                      : libraw_strerror(code)));
  }
  const libraw_image_sizes_t& sizes = opened.raw->imgdata.sizes;
  opened.size = {sizes.width, sizes.height};
  check_declared_size(opened.size);
  check_declared_size({sizes.raw_width, sizes.raw_height});
  // Uncompressed data whose end lies past the file's: cut short.
  const auto& unpacker = opened.raw->get_internal_data_pointer()->unpacker_data;
  if (unpacker.data_size > 0 &&
      unpacker.data_offset + static_cast<long long>(unpacker.data_size) > file.size())
    throw std::runtime_error("is cut short: its picture data ends past the end of the file");
  return opened;
}

// The embedded preview when it is a JPEG of at least `target` (and of the
// RAW's shape); absent otherwise.
std::optional<cv::Mat> preview_of(LibRaw& raw, ImageSize stored, ImageSize target) {
  const libraw_thumbnail_t& thumb = raw.imgdata.thumbnail;
  if (target.width <= 0 || target.height <= 0 || thumb.twidth <= 0 || thumb.theight <= 0) return std::nullopt;
  if (thumb.twidth < target.width || thumb.theight < target.height) return std::nullopt;
  const double shape = static_cast<double>(thumb.twidth) / thumb.theight;
  if (std::abs(shape / (static_cast<double>(stored.width) / stored.height) - 1) > 0.01) return std::nullopt;
  // Its format is known once it is read.
  if (raw.unpack_thumb() != LIBRAW_SUCCESS || thumb.tformat != LIBRAW_THUMBNAIL_JPEG) return std::nullopt;
  int error = 0;
  const std::unique_ptr<libraw_processed_image_t, ImageFree> jpeg(raw.dcraw_make_mem_thumb(&error));
  if (!jpeg || jpeg->type != LIBRAW_IMAGE_JPEG) return std::nullopt;
  const std::unique_ptr<std::FILE, FileClose> memory(fmemopen(jpeg->data, jpeg->data_size, "rb"));
  if (!memory) return std::nullopt;
  try {
    return load_rgb_image(memory.get(), target);
  } catch (const std::exception&) {
    return std::nullopt;  // a broken preview: the RAW data is decoded instead
  }
}

std::optional<std::string> raw_exif_value(const std::string& path) {
  // exiv2 reads the TIFF-based RAWs; LibRaw the others (CR3, RAF).
  if (auto value = exif_original_value_of(path)) return value;
  try {
    const OpenedRaw opened = open_raw(path);
    const std::time_t stamp = opened.raw->imgdata.other.timestamp;
    if (stamp <= 0) return std::nullopt;
    // LibRaw reads the EXIF date as local time.
    const auto when = local_wall_time(stamp);
    if (!when) return std::nullopt;
    const WallFields f = wall_fields(*when);
    char text[32];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour,
                  f.minute, f.second);
    return text;
  } catch (...) {
    return std::nullopt;
  }
}

class Raw final : public FrameSource {
 public:
  std::string_view kind_of(std::string_view /*path*/) const override { return "RAW"; }
  std::vector<Pattern> patterns() const override {
    return {{".cr2", true}, {".cr3", true}, {".nef", true}, {".arw", true},
            {".raf", true}, {".orf", true}, {".rw2", true}, {".dng", true}};
  }
  std::optional<CaptureTime> capture_time(const std::string& id,
                                          const std::vector<TimeSource>& sources) const override {
    return read_capture_time(id, sources, [&id] { return raw_exif_value(id); });
  }
  ImageSize size(const std::string& id) const override { return open_raw(id).size; }

  DecodedFrame decode(const std::string& id, ImageSize scaled_to) const override {
    OpenedRaw opened = open_raw(id);
    LibRaw& raw = *opened.raw;
    if (auto preview = preview_of(raw, opened.size, scaled_to))
      return {std::move(*preview), DecodeRoute::preview};
    const bool half = scaled_to.width > 0 && scaled_to.height > 0 &&
                      opened.size.width / 2 >= scaled_to.width && opened.size.height / 2 >= scaled_to.height;
    check_memory_need(memory_need(opened.size, half ? scaled_to : ImageSize{}));
    raw.imgdata.params.half_size = half ? 1 : 0;
    check(raw.unpack());
    check(raw.dcraw_process());
    int error = 0;
    const std::unique_ptr<libraw_processed_image_t, ImageFree> image(raw.dcraw_make_mem_image(&error));
    check(error);
    if (!image || image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 8)
      throw std::runtime_error("decoded to no RGB picture");
    raw.recycle();  // the RAW data and the working image go before the copy
    cv::Mat rgb(image->height, image->width, CV_8UC3);
    std::memcpy(rgb.data, image->data, rgb.total() * rgb.elemSize());
    return {std::move(rgb), half ? DecodeRoute::half_size : DecodeRoute::full_size};
  }

  long long memory_need(ImageSize stored, ImageSize scaled_to) const override {
    const long long pixels = static_cast<long long>(stored.width) * stored.height;
    // The RAW data (2 bytes a photosite), the working image (4 channels of
    // 16 bits, a quarter of the pixels at half size) and the RGB made of it,
    // twice while it is copied out.
    const bool half = scaled_to.width > 0 && scaled_to.height > 0;
    return pixels * 2 + (half ? pixels * 2 + pixels * 6 / 4 : pixels * 8 + pixels * 6);
  }
};

}  // namespace

const FrameSource& raw() {
  static const Raw source;
  return source;
}

}  // namespace qc::sources
