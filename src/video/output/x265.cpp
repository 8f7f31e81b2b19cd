// H.265 on the CPU: x265, 4:2:0 in 8 bits, or in 10 (Main 10) from deep
// frames, tagged hvc1 so that every player
// that takes H.265 in MP4 opens it. x265's rate factor gives at 23 what x264
// gives at 18: the quality setting is moved by 5.
#include "video/output/video_encoder.h"

namespace qc {
namespace {

class X265 : public VideoEncoderKind {
 public:
  VideoCodec codec() const override { return VideoCodec::h265; }
  std::string name() const override { return "libx265"; }
  bool ten_bit() const override { return true; }
  std::vector<std::string> output_arguments(const EncodeSettings& s) const override {
    return with_encoder(colour_arguments(s, s.deep ? "yuv420p10le" : "yuv420p"), name(),
                        {"-crf", std::to_string(s.quality + 5), "-preset", "medium", "-x265-params",
                         "log-level=error", "-tag:v", "hvc1"});
  }
  // x265 refuses frames under 16 pixels a side.
  void check_size(int width, int height) const override { check_even_size(name(), width, height, 16, 16384); }
};

}  // namespace

std::unique_ptr<VideoEncoderKind> make_x265() { return std::make_unique<X265>(); }

}  // namespace qc
