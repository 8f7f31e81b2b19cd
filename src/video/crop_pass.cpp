/*
 * Runs the job's images, prepared by a prefetcher in index order, through a CropFinder before
 * encoding. It passes over images the frame loop would not turn into frames and returns the
 * largest crop the stabilizer needed.
 */
#include "video/crop_pass.h"

namespace qc {

double find_auto_crop(const std::vector<std::string>& images, const std::vector<ImagePlan>& plans,
                      const FrameOptions& options, const ChainSettings& chain, bool renew_after_skips,
                      const std::atomic<bool>& running) {
  CropFinder finder(chain);
  ImagePrefetcher prefetcher(images, plans, options);
  int consecutive_skips = 0;
  for (std::size_t idx = 0; idx < images.size() && running.load(); ++idx) {
    PreparedImage image = prefetcher.take(idx);
    if (!image.open_error.empty() || image.hand_out || image.repeat) continue;
    if (image.filtered_out || image.selected_out || image.dark) {
      if (!image.selected_out) consecutive_skips += 1;
      continue;
    }
    // Only filtered-out or dark images count towards a gap, and selected-out ones do not; after
    // more than kGapSkips the finder renews before this frame, as the chain would.
    if (renew_after_skips && consecutive_skips > kGapSkips) finder.renew();
    consecutive_skips = 0;
    if (!image.frame_error.empty()) continue;
    try {
      finder.push(image.frame);
    } catch (const cv::Exception&) {
      // The frame loop reports the image.
    }
  }
  return finder.crop_ratio();
}

}  // namespace qc
