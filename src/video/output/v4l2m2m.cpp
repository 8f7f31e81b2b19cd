// H.264 and H.265 through a V4L2 memory-to-memory encoder (the video engine
// of a Raspberry Pi and other boards). It takes a bit rate, not a quality:
// bits per pixel and frame from the quality setting (0.1 at 18, halved for
// every 6 steps up), at least 1 Mbit/s.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "video/output/video_encoder.h"

namespace qc {
namespace {

class V4l2M2m : public HardwareH26x {
 public:
  explicit V4l2M2m(VideoCodec codec) : HardwareH26x(codec, "v4l2m2m") {}
  std::string missing() const override {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
      if (entry.path().filename().string().rfind("video", 0) == 0) return {};
    }
    return "no video device /dev/video*";
  }
  std::vector<std::string> output_arguments(const EncodeSettings& s) const override {
    const double bits_per_pixel = 0.1 * std::pow(0.5, (s.quality - 18) / 6.0);
    const double rate = std::max(1e6, bits_per_pixel * s.width * s.height * s.rate.value());
    return with_encoder(colour_arguments(s, "yuv420p"), {"-b:v", std::to_string(std::llround(rate))});
  }
};

}  // namespace

std::unique_ptr<VideoEncoderKind> make_v4l2m2m(VideoCodec codec) {
  if (!hardware_h26x(codec)) return nullptr;
  return std::make_unique<V4l2M2m>(codec);
}

}  // namespace qc
