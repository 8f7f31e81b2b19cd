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

#include "video/frame_fit.h"
#include "video/image_size.h"
#include "video/sources/frame_source.h"

namespace qc {

// What the frame loop does with an image, decided before the loop from the
// capture times read once.
enum class ImagePlan : unsigned char {
  make_frame,     // decoded and scaled (unless it is too dark)
  window_out,     // outside the daily window: only opened, its header read
  selection_out,  // not chosen by the per-day selection: not touched at all
  dark_out,       // found too dark while planning: not touched again
  hand_out,       // left out by hand: not touched at all
  repeat_out,     // the same picture as the frame before it, found while
                  // planning: not touched again
};

struct FrameOptions {
  cv::Size target;
  // Open each image (its header) before anything else, as the daily window
  // does, so that an unreadable file fails as not opened.
  bool open_first = false;
  // Images whose mean BT.601 luma as decoded is below this are dark.
  std::optional<int> min_brightness;
  // The first image's size (none: the target's shape), and what is done
  // with images of another shape: stretched to the target, or cropped or
  // padded to it.
  ImageSize first{};
  FrameFit fit = FrameFit::stretch;
  // A PNG of 16 bits a channel keeps them: its frame is CV_16UC3.
  bool deep = false;
};

struct PreparedImage {
  // Why the file could not be opened; empty when it could.
  std::string open_error;
  // Its capture time lies outside the window.
  bool filtered_out = false;
  // The per-day selection left it out.
  bool selected_out = false;
  // The user left it out by hand.
  bool hand_out = false;
  // Darker than the options' min_brightness.
  bool dark = false;
  // Planned out as a repeat of the frame before it.
  bool repeat = false;
  // Why no frame could be made from it (decoding, scaling); empty on success.
  std::string frame_error;
  // RGB at the target size, when no error, filter or cut applies.
  cv::Mat frame;
  // Its aspect ratio differs from the first image's (has_other_shape).
  bool other_shape = false;
  // How its pixels were decoded, when they were.
  DecodeRoute route = DecodeRoute::decoded;
};

// One image (a frame id, see frame_source.h) for the frame loop, as its
// plan says, read through its source. An image to make a frame
// of is measured first when a brightness cut is set (a JPEG on a reduced
// decode, see quick_mean_luma), then decoded to RGB (a large JPEG at a
// reduced scale, see load_rgb_image) and resized with the Lanczos filter to
// the target unless it has that size already: stretched, or, when its shape
// is not the first image's, cropped or padded as the options say. Never
// throws.
PreparedImage prepare_image(const std::string& path, ImagePlan plan, const FrameOptions& options);

// The mean BT.601 luma of the image as prepare_image measures it for the
// brightness cut: a JPEG on a reduced decode (quick_mean_luma), other
// images decoded whole. Throws as load_rgb_image does.
double measured_luma(const std::string& path);

// How many images to prepare at once on this machine: one per processor the
// process may run on (its affinity mask, so `taskset` counts), at least one
// and at most kMaxReadAhead.
std::size_t read_ahead_depth();
inline constexpr std::size_t kMaxReadAhead = 8;

class ImagePrefetcher {
 public:
  // Starts preparing the first `depth` images (at least one) that need any
  // work: images left out by the selection cost no thread and no place in
  // the depth. `plans` goes index for index with `paths`; empty, every image
  // makes a frame.
  ImagePrefetcher(const std::vector<std::string>& paths, std::vector<ImagePlan> plans, FrameOptions options,
                  std::size_t depth = read_ahead_depth());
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
  ImagePlan plan_of(std::size_t index) const;
  PreparedImage prepare(std::size_t index) const;

  const std::vector<std::string>& paths_;
  const std::vector<ImagePlan> plans_;
  const FrameOptions options_;
  const std::size_t depth_;
  // The indices of the images that need work, ascending.
  std::vector<std::size_t> work_;
  // Images work_[first_pending_] onwards, in order; an invalid future marks
  // an image that found no thread and is prepared when it is taken.
  std::size_t first_pending_ = 0;
  std::deque<std::future<PreparedImage>> pending_;
};

}  // namespace qc
