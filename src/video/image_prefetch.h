// Reading the job's images one ahead of the frame loop: while the loop
// processes and encodes one frame, the next image is read, tested against
// the capture-time window, decoded and scaled on a second thread. Only work
// without visible effect happens ahead; the loop reports every outcome
// itself, in image order.
#pragma once

#include <cstddef>
#include <future>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "video/capture_time.h"

namespace qc {

struct PreparedImage {
  // Why the file could not be opened; empty when it could.
  std::string open_error;
  // Its capture time lies outside the window.
  bool filtered_out = false;
  // Why no frame could be made from it (decoding, scaling); empty on success.
  std::string frame_error;
  // RGB at the target size, when neither error nor filter applies.
  cv::Mat frame;
};

// One image for the frame loop. With a window the file is opened (its
// header read) and its capture time tested first; an image without capture
// time is kept. A kept image is decoded to RGB and resized with the Lanczos
// filter to `target` unless it has that size already. Never throws.
PreparedImage prepare_image(const std::string& path, const std::optional<FilterWindow>& window,
                            cv::Size target);

class ImagePrefetcher {
 public:
  // Starts preparing the first image.
  ImagePrefetcher(const std::vector<std::string>& paths, std::optional<FilterWindow> window, cv::Size target);
  // Waits for the image being prepared, if any.
  ~ImagePrefetcher();

  ImagePrefetcher(const ImagePrefetcher&) = delete;
  ImagePrefetcher& operator=(const ImagePrefetcher&) = delete;

  // The image at `index` (taken in ascending order), and starts preparing
  // the one after it, so that at most one image is decoded ahead.
  PreparedImage take(std::size_t index);

 private:
  void start(std::size_t index);

  const std::vector<std::string>& paths_;
  const std::optional<FilterWindow> window_;
  const cv::Size target_;
  std::size_t pending_index_ = 0;
  std::future<PreparedImage> pending_;
};

}  // namespace qc
