// The video tab's request: the settings and the folder list as they are
// when Start is pressed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "video/synthesis_request.h"

namespace qc {

SynthesisRequest make_synthesis_request(const VideoSettings& settings, std::vector<std::string> folders);

// The tab's length text ("30s", "2m", "1:30") in seconds, when it reads as
// one within kMinLengthSeconds to kMaxLengthSeconds.
std::optional<double> length_setting_seconds(const std::string& text);
// The tab's speed-up text ("600", "600x"), when it is a number from 1 to
// 10,000,000.
std::optional<double> speedup_setting(const std::string& text);
// The codec a codec setting names (H.264 for anything else).
VideoCodec codec_setting(const std::string& name);
// `path` with the extension of `codec`'s container in place of the other
// codecs' (day.mp4 -> day.mov for ProRes); any other name as it is.
std::string path_for_codec(const std::string& path, VideoCodec codec);

}  // namespace qc
