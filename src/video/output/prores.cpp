// ProRes 422 HQ on the CPU (FFmpeg's prores_ks), 10-bit 4:2:2 in a QuickTime
// file, for editing. Its quantiser (1 best to 32) follows the quality
// setting: 15 gives 2, 18 gives 3, 35 gives 8.
#include "video/output/video_encoder.h"

namespace qc {
namespace {

class ProRes : public VideoEncoderKind {
 public:
  VideoCodec codec() const override { return VideoCodec::prores; }
  std::string name() const override { return "prores_ks"; }
  bool ten_bit() const override { return true; }
  std::vector<std::string> output_arguments(const EncodeSettings& s) const override {
    return with_encoder(
        colour_arguments(s, "yuv422p10le"), name(),
        {"-profile:v", "3", "-vendor", "apl0", "-qscale:v", std::to_string(s.quality / 3 - 3)});
  }
  void check_size(int width, int height) const override { check_even_size(name(), width, height, 2, 16384); }
};

}  // namespace

std::unique_ptr<VideoEncoderKind> make_prores() { return std::make_unique<ProRes>(); }

}  // namespace qc
