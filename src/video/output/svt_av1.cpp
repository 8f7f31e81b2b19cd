// AV1 on the CPU: SVT-AV1 at preset 8, 4:2:0 in 8 bits, or in 10 from deep
// frames. Its rate factor (0 to
// 63) gives at 28 about what x264 gives at 18: the quality setting is moved
// by 10.
#include "video/output/video_encoder.h"

namespace qc {
namespace {

class SvtAv1 : public VideoEncoderKind {
 public:
  VideoCodec codec() const override { return VideoCodec::av1; }
  std::string name() const override { return "libsvtav1"; }
  bool ten_bit() const override { return true; }
  std::vector<std::string> output_arguments(const EncodeSettings& s) const override {
    return with_encoder(colour_arguments(s, s.deep ? "yuv420p10le" : "yuv420p"), name(),
                        {"-crf", std::to_string(s.quality + 10), "-preset", "8"});
  }
  // SVT-AV1 takes no side under 64 pixels.
  void check_size(int width, int height) const override { check_even_size(name(), width, height, 64, 16384); }
};

}  // namespace

std::unique_ptr<VideoEncoderKind> make_svt_av1() { return std::make_unique<SvtAv1>(); }

}  // namespace qc
