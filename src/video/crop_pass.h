// The automatic crop: before any frame is encoded, a pass over the images
// that will make frames finds the smallest stabilizer crop that hides every
// black edge of the job.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "video/frame_chain.h"
#include "video/image_prefetch.h"

namespace qc {

// The images' frames, prepared as the frame loop prepares them, through a
// CropFinder renewed where the loop renews the chain (after more than
// kGapSkips images left out in a row, when `renew_after_skips`). Images that
// fail are passed over (the loop reports them). A cleared `running` ends the
// pass with the crop found so far.
double find_auto_crop(const std::vector<std::string>& images, const std::vector<ImagePlan>& plans,
                      const FrameOptions& options, const ChainSettings& chain, bool renew_after_skips,
                      const std::atomic<bool>& running);

}  // namespace qc
