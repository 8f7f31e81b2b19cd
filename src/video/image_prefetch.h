// Reading the job's images ahead of the frame loop: while the loop processes
// and encodes one frame, the next images are read, tested against the
// capture-time window, decoded and scaled on other threads, as many at once
// as the machine has cores for. Only work without visible effect happens
// ahead; the loop takes the images strictly in order and reports every
// outcome itself.
#pragma once

#include <cstddef>
#include <deque>
#include <future>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "video/capture_time.h"
#include "video/frame_fit.h"
#include "video/image_size.h"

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
  // Its aspect ratio differs from the first image's (has_other_shape).
  bool other_shape = false;
};

// The frames' size, the first image's size and what is done with images of
// another shape.
struct FrameTarget {
  FrameTarget(cv::Size frame_size, ImageSize first_image, FrameFit other_shapes)
      : size(frame_size), first(first_image), fit(other_shapes) {}
  // Stretched to `frame_size`, taken for the first image's shape.
  FrameTarget(cv::Size frame_size)  // NOLINT(google-explicit-constructor)
      : FrameTarget(frame_size, {frame_size.width, frame_size.height}, FrameFit::stretch) {}
  cv::Size size;
  ImageSize first;
  FrameFit fit;
};

// One image for the frame loop. With a window the file is opened (its
// header read) and its capture time tested first; an image without capture
// time is kept. A kept image is decoded to RGB (a large JPEG at a reduced
// scale, see load_rgb_image) and resized with the Lanczos filter to the
// target's size unless it has that size already: stretched, or, when its
// shape is not the first image's, cropped or padded as the target says.
// Never throws.
PreparedImage prepare_image(const std::string& path, const std::optional<FilterWindow>& window,
                            const FrameTarget& target);

// How many images to prepare at once on this machine: one per processor the
// process may run on (its affinity mask, so `taskset` counts), at least one
// and at most kMaxReadAhead.
std::size_t read_ahead_depth();
inline constexpr std::size_t kMaxReadAhead = 8;

class ImagePrefetcher {
 public:
  // Starts preparing the first `depth` images (at least one).
  ImagePrefetcher(const std::vector<std::string>& paths, std::optional<FilterWindow> window,
                  FrameTarget target, std::size_t depth = read_ahead_depth());
  // Waits for the images being prepared, if any.
  ~ImagePrefetcher();

  ImagePrefetcher(const ImagePrefetcher&) = delete;
  ImagePrefetcher& operator=(const ImagePrefetcher&) = delete;

  // The image at `index` (taken in ascending order), and starts preparing
  // the next one, so that `depth` images are in preparation while the caller
  // works on this one: memory grows with the depth, not with the series.
  PreparedImage take(std::size_t index);

 private:
  void start_more();

  const std::vector<std::string>& paths_;
  const std::optional<FilterWindow> window_;
  const FrameTarget target_;
  const std::size_t depth_;
  // Images first_pending_ onwards, in order; an invalid future marks an
  // image that found no thread and is prepared when it is taken.
  std::size_t first_pending_ = 0;
  std::deque<std::future<PreparedImage>> pending_;
};

}  // namespace qc
