// The video tab's request: the settings and the folder list as they are
// when Start is pressed.
#pragma once

#include <string>
#include <vector>

#include "base/settings.h"
#include "video/synthesis_request.h"

namespace qc {

SynthesisRequest make_synthesis_request(const VideoSettings& settings, std::vector<std::string> folders);

}  // namespace qc
