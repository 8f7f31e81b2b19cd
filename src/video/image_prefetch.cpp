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
#include "video/lanczos.h"

namespace qc {

PreparedImage prepare_image(const std::string& path, ImagePlan plan, const FrameOptions& options) {
  PreparedImage image;
  if (plan == ImagePlan::selection_out) {
    image.selected_out = true;
    return image;
  }
  if (options.open_first || plan == ImagePlan::window_out) {
    try {
      read_image_size(path);
    } catch (...) {
      image.open_error = failure_reason(std::current_exception());
      return image;
    }
    if (plan == ImagePlan::window_out) {
      image.filtered_out = true;
      return image;
    }
  }
  const cv::Size target = options.target;
  try {
    std::optional<double> luma;
    if (options.min_brightness) {
      // A dark JPEG costs a small greyscale decode only.
      luma = quick_mean_luma(path);
      if (luma && *luma < *options.min_brightness) {
        image.dark = true;
        return image;
      }
    }
    cv::Mat rgb = load_rgb_image(path, {target.width, target.height});
    if (options.min_brightness && !luma && mean_luma(rgb) < *options.min_brightness) {
      image.dark = true;
      return image;
    }
    if (rgb.size() != target) rgb = lanczos_resize(rgb, target.width, target.height);
    image.frame = std::move(rgb);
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

ImagePrefetcher::ImagePrefetcher(const std::vector<std::string>& paths, std::vector<ImagePlan> plans,
                                 FrameOptions options, std::size_t depth)
    : paths_(paths),
      plans_(std::move(plans)),
      options_(std::move(options)),
      depth_(std::max<std::size_t>(depth, 1)) {
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    if (plan_of(i) != ImagePlan::selection_out) work_.push_back(i);
  }
  start_more();
}

ImagePrefetcher::~ImagePrefetcher() {
  for (auto& pending : pending_)
    if (pending.valid()) pending.wait();
}

ImagePlan ImagePrefetcher::plan_of(std::size_t index) const {
  return index < plans_.size() ? plans_[index] : ImagePlan::make_frame;
}

PreparedImage ImagePrefetcher::prepare(std::size_t index) const {
  return prepare_image(paths_[index], plan_of(index), options_);
}

void ImagePrefetcher::start_more() {
  while (pending_.size() < depth_ && first_pending_ + pending_.size() < work_.size()) {
    const std::size_t index = work_[first_pending_ + pending_.size()];
    std::future<PreparedImage> pending;
    try {
      pending = std::async(std::launch::async, [this, index] { return prepare(index); });
    } catch (const std::system_error&) {
      // No thread to spare: take() prepares the image itself.
    }
    pending_.push_back(std::move(pending));
  }
}

PreparedImage ImagePrefetcher::take(std::size_t index) {
  if (plan_of(index) == ImagePlan::selection_out) return prepare(index);
  // Images before `index` that were never taken are dropped.
  while (!pending_.empty() && work_[first_pending_] < index) {
    pending_.pop_front();
    ++first_pending_;
  }
  std::future<PreparedImage> ready;
  if (!pending_.empty() && work_[first_pending_] == index) {
    ready = std::move(pending_.front());
    pending_.pop_front();
    ++first_pending_;
  } else if (pending_.empty()) {
    // Past everything started: go on after `index`.
    first_pending_ =
        static_cast<std::size_t>(std::upper_bound(work_.begin(), work_.end(), index) - work_.begin());
  }
  // The next image starts before this one is waited for, so that the
  // threads never idle while the caller waits.
  start_more();
  return ready.valid() ? ready.get() : prepare(index);
}

}  // namespace qc
