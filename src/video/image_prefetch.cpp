#include "video/image_prefetch.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

#include "video/failure_reason.h"
#include "video/image_loader.h"

namespace qc {

PreparedImage prepare_image(const std::string& path, const std::optional<FilterWindow>& window,
                            const FrameTarget& target) {
  PreparedImage image;
  // The stored size, read from the header when the filter or the fit needs it
  // before decoding.
  std::optional<ImageSize> stored;
  if (window || target.fit != FrameFit::stretch) {
    try {
      stored = read_image_size(path);
    } catch (...) {
      image.open_error = failure_reason(std::current_exception());
      return image;
    }
  }
  if (window) {
    const std::optional<TimeOfDay> taken = get_exif_time(path);
    if (taken && !is_time_in_range(*taken, window->start, window->end)) {
      image.filtered_out = true;
      return image;
    }
  }
  try {
    const ImageSize decode_at = stored ? decode_size_for(*stored, target.size, target.fit)
                                       : ImageSize{target.size.width, target.size.height};
    cv::Mat rgb = load_rgb_image(path, decode_at);
    // A reduced decode keeps the shape, to a pixel.
    image.other_shape = has_other_shape(stored.value_or(ImageSize{rgb.cols, rgb.rows}), target.first);
    image.frame = fit_to_frame(rgb, target.size, image.other_shape ? target.fit : FrameFit::stretch);
  } catch (...) {
    image.frame_error = failure_reason(std::current_exception());
  }
  return image;
}

std::size_t read_ahead_depth() {
  std::size_t cpus = 0;
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<std::size_t>(CPU_COUNT(&set));
#endif
  if (cpus == 0) cpus = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cpus, 1, kMaxReadAhead);
}

ImagePrefetcher::ImagePrefetcher(const std::vector<std::string>& paths, std::optional<FilterWindow> window,
                                 FrameTarget target, std::size_t depth)
    : paths_(paths),
      window_(std::move(window)),
      target_(std::move(target)),
      depth_(std::max<std::size_t>(depth, 1)) {
  start_more();
}

ImagePrefetcher::~ImagePrefetcher() {
  for (auto& pending : pending_)
    if (pending.valid()) pending.wait();
}

void ImagePrefetcher::start_more() {
  while (pending_.size() < depth_ && first_pending_ + pending_.size() < paths_.size()) {
    const std::size_t index = first_pending_ + pending_.size();
    std::future<PreparedImage> pending;
    try {
      pending = std::async(std::launch::async,
                           [this, index] { return prepare_image(paths_[index], window_, target_); });
    } catch (const std::system_error&) {
      // No thread to spare: take() prepares the image itself.
    }
    pending_.push_back(std::move(pending));
  }
}

PreparedImage ImagePrefetcher::take(std::size_t index) {
  // Images before `index` that were never taken are dropped.
  while (!pending_.empty() && first_pending_ < index) {
    pending_.pop_front();
    ++first_pending_;
  }
  std::future<PreparedImage> ready;
  if (!pending_.empty() && first_pending_ == index) {
    ready = std::move(pending_.front());
    pending_.pop_front();
    ++first_pending_;
  } else if (pending_.empty()) {
    first_pending_ = std::max(first_pending_, index + 1);
  }
  // The next image starts before this one is waited for, so that the
  // threads never idle while the caller waits.
  start_more();
  return ready.valid() ? ready.get() : prepare_image(paths_[index], window_, target_);
}

}  // namespace qc
