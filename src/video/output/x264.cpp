// H.264 on the CPU: x264 at its own constant rate factor, 8-bit 4:2:0.
#include "video/output/video_encoder.h"

namespace qc {
namespace {

class X264 : public VideoEncoderKind {
 public:
  VideoCodec codec() const override { return VideoCodec::h264; }
  std::string name() const override { return "libx264"; }
  std::vector<std::string> output_arguments(const EncodeSettings& s) const override {
    return with_encoder(colour_arguments(s, "yuv420p"), name(),
                        {"-crf", std::to_string(s.quality), "-preset", "medium"});
  }
  void check_size(int width, int height) const override { check_even_size(name(), width, height, 2, 16384); }
};

}  // namespace

std::unique_ptr<VideoEncoderKind> make_x264() { return std::make_unique<X264>(); }

}  // namespace qc
