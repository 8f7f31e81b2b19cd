// H.264 and H.265 through NVENC (NVIDIA graphics), at a constant quality
// near the CPU encoder's rate factor. The driver's library is found by
// FFmpeg itself; the one-frame test says whether it is there.
#include "video/output/video_encoder.h"

namespace qc {
namespace {

class Nvenc : public HardwareH26x {
 public:
  explicit Nvenc(VideoCodec codec) : HardwareH26x(codec, "nvenc") {}
  std::vector<std::string> output_arguments(const EncodeSettings& s) const override {
    return with_encoder(colour_arguments(s, "yuv420p"), {"-preset", "p5", "-rc", "vbr", "-cq",
                                                         std::to_string(quality(s.quality)), "-b:v", "0"});
  }
};

}  // namespace

std::unique_ptr<VideoEncoderKind> make_nvenc(VideoCodec codec) {
  if (!hardware_h26x(codec)) return nullptr;
  return std::make_unique<Nvenc>(codec);
}

}  // namespace qc
