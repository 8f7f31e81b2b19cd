// JPEG and PNG stills: the image loader's decoders, which tell the two
// formats by their content, so a PNG named .jpg still opens.
#include <cctype>
#include <string>

#include "video/image_loader.h"
#include "video/sources/kinds.h"

namespace qc::sources {
namespace {

// The scan's own patterns, in its order, matched in the letter case given:
// an ending in another case (".Jpg", ".JPEG") is left out and counted.
const std::vector<FrameSource::Pattern> kPatterns{
    {".jpg", false}, {".jpeg", false}, {".png", false}, {".JPG", false}, {".PNG", false}};

std::string lower_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

class Stills final : public FrameSource {
 public:
  std::string_view kind_of(std::string_view path) const override {
    return lower_extension(path) == "png" ? "PNG" : "JPEG";
  }
  std::vector<Pattern> patterns() const override { return kPatterns; }
  bool left_out_for_case(std::string_view name) const override {
    if (name.starts_with('.')) return false;
    for (const auto& p : kPatterns)
      if (matches_pattern(name, p)) return false;
    const std::string ext = lower_extension(name);
    return ext == "jpg" || ext == "jpeg" || ext == "png";
  }
  ImageSize size(const std::string& id) const override { return read_image_size(id); }
  DecodedFrame decode(const std::string& id, ImageSize scaled_to) const override {
    return {load_rgb_image(id, scaled_to), DecodeRoute::decoded};
  }
  std::optional<double> quick_luma(const std::string& id) const override { return quick_mean_luma(id); }
  long long memory_need(ImageSize stored, ImageSize /*scaled_to*/) const override {
    // At most: what libjpeg holds for a multi-scan JPEG, and the RGB.
    return static_cast<long long>(stored.width) * stored.height * (6 + 3);
  }
};

}  // namespace

const FrameSource& stills() {
  static const Stills source;
  return source;
}

}  // namespace qc::sources
