// H.264 and H.265 through Quick Sync (Intel graphics, on a render node), at
// a global quality near the CPU encoder's rate factor.
#include "video/output/video_encoder.h"

namespace qc {
namespace {

class Qsv : public HardwareH26x {
 public:
  Qsv(VideoCodec codec, std::string device) : HardwareH26x(codec, "qsv"), device_(std::move(device)) {}
  std::string missing() const override { return missing_device(device_); }
  std::vector<std::string> device_arguments() const override {
    return {"-init_hw_device", "qsv=hw:" + device_};
  }
  std::vector<std::string> output_arguments(const EncodeSettings& s) const override {
    return with_encoder(colour_arguments(s, "nv12"), {"-global_quality", std::to_string(quality(s.quality))});
  }

 private:
  std::string device_;
};

}  // namespace

std::unique_ptr<VideoEncoderKind> make_qsv(VideoCodec codec, const std::string& device) {
  if (!hardware_h26x(codec)) return nullptr;
  return std::make_unique<Qsv>(codec, device.empty() ? "/dev/dri/renderD128" : device);
}

}  // namespace qc
