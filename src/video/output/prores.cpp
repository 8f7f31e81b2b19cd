// ProRes 422 HQ on the CPU (FFmpeg's prores_ks), 10-bit 4:2:2 in a QuickTime
// file, for editing. Its quantiser (1 best to 32) follows the quality
// setting: 15 gives 2, 18 gives 3, 35 gives 8.
#include <string>
#include <utility>
#include <vector>

#include "video/output/video_encoder.h"

namespace qc {
namespace {

class ProRes : public VideoEncoderKind {
 public:
  VideoCodec codec() const override { return VideoCodec::prores; }
  std::string name() const override { return "prores_ks"; }
  bool ten_bit() const override { return true; }
  std::vector<std::string> output_arguments(const EncodeSettings& s) const override {
    std::vector<std::string> colour = colour_arguments(s, "yuv422p10le");
    // prores_ks leaves -colorspace and -color_* out of what it writes; the
    // frames carry the tags into the file instead, set at the end of the
    // filter (colour[1]).
    const VideoColour c = video_colour(s.width, s.height);
    colour.at(1) += std::string(",setparams=colorspace=") + c.matrix + ":color_trc=" + c.transfer +
                    ":color_primaries=" + c.primaries + ":range=tv";
    return with_encoder(
        std::move(colour), name(),
        {"-profile:v", "3", "-vendor", "apl0", "-qscale:v", std::to_string(s.quality / 3 - 3)});
  }
  void check_size(int width, int height) const override { check_even_size(name(), width, height, 2, 16384); }
};

}  // namespace

std::unique_ptr<VideoEncoderKind> make_prores() { return std::make_unique<ProRes>(); }

}  // namespace qc
