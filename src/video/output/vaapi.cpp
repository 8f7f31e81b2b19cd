// H.264 and H.265 through VAAPI (Intel and AMD graphics, on a render node):
// the frames are converted on the CPU, uploaded as NV12, and encoded at a
// constant quantiser near the CPU encoder's rate factor.
#include "video/output/video_encoder.h"

namespace qc {
namespace {

class Vaapi : public HardwareH26x {
 public:
  Vaapi(VideoCodec codec, std::string device) : HardwareH26x(codec, "vaapi"), device_(std::move(device)) {}
  std::string missing() const override { return missing_device(device_); }
  std::vector<std::string> device_arguments() const override { return {"-vaapi_device", device_}; }
  std::vector<std::string> output_arguments(const EncodeSettings& s) const override {
    std::vector<std::string> colour = colour_arguments(s, "vaapi");
    colour[1] += ",format=nv12,hwupload";
    return with_encoder(std::move(colour), {"-qp", std::to_string(quality(s.quality))});
  }

 private:
  std::string device_;
};

}  // namespace

std::unique_ptr<VideoEncoderKind> make_vaapi(VideoCodec codec, const std::string& device) {
  if (!hardware_h26x(codec)) return nullptr;
  return std::make_unique<Vaapi>(codec, device.empty() ? "/dev/dri/renderD128" : device);
}

}  // namespace qc
