/*
 * Each image is turned into a PreparedImage by its plan, and every failure is caught into
 * open_error or frame_error. ImagePrefetcher runs that work on std::async threads ahead of the
 * caller. Its constructor lists the indices that need work in work_. start_more keeps up to depth_
 * futures in pending_, lined up with work_ from first_pending_ onwards. take hands images back in
 * ascending order, drops skipped ones and refills the queue before it waits.
 */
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
#include "video/sources/frame_source.h"

namespace qc {
namespace {

// Planned out without a look at the file.
bool untouched(ImagePlan plan) {
  // These four plans are answered by setting a flag and returning, so they cost no thread and no
  // place in the depth.
  return plan == ImagePlan::selection_out || plan == ImagePlan::dark_out || plan == ImagePlan::hand_out ||
         plan == ImagePlan::repeat_out;
}

}  // namespace

PreparedImage prepare_image(const std::string& path, ImagePlan plan, const FrameOptions& options) {
  PreparedImage image;
  if (plan == ImagePlan::selection_out) {
    image.selected_out = true;
    return image;
  }
  if (plan == ImagePlan::dark_out) {
    image.dark = true;
    return image;
  }
  if (plan == ImagePlan::hand_out) {
    image.hand_out = true;
    return image;
  }
  if (plan == ImagePlan::repeat_out) {
    image.repeat = true;
    return image;
  }
  // The stored size, read from the header when the window or the fit needs
  // it before decoding.
  std::optional<ImageSize> stored;
  // The stored size is needed by decode_size_for and has_other_shape when fit is not stretch, and
  // opening is window_out's only work. A failure here becomes open_error, not frame_error.
  if (options.open_first || plan == ImagePlan::window_out || options.fit != FrameFit::stretch) {
    try {
      stored = frame_size(path);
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
      luma = frame_quick_luma(path);
      // A JPEG without a quick luma (CMYK), or a PNG, falls through and is measured on its decoded
      // pixels below.
      if (luma && *luma < *options.min_brightness) {
        image.dark = true;
        return image;
      }
    }
    const ImageSize decode_at =
        stored ? decode_size_for(*stored, target, options.fit) : ImageSize{target.width, target.height};
    cv::Mat rgb;
    // Frame ids with at_ms set always go through decode_frame, even with deep on.
    if (options.deep && !parse_frame_id(path).at_ms) {
      rgb = load_deep_rgb_image(path);
    } else {
      DecodedFrame decoded = decode_frame(path, decode_at);
      image.route = decoded.route;
      rgb = std::move(decoded.rgb);
    }
    // luma is set at this point only when the quick path measured the image and found it bright
    // enough.
    if (options.min_brightness && !luma && mean_luma(rgb) < *options.min_brightness) {
      image.dark = true;
      return image;
    }
    // A reduced decode keeps the shape, to a pixel.
    const ImageSize first = options.first.width > 0 ? options.first : ImageSize{target.width, target.height};
    // The shape is judged on the header size when it was read, else on the decoded matrix. A
    // matching shape is simply stretched.
    image.other_shape = has_other_shape(stored.value_or(ImageSize{rgb.cols, rgb.rows}), first);
    image.frame = fit_to_frame(rgb, target, image.other_shape ? options.fit : FrameFit::stretch);
  } catch (...) {
    image.frame_error = failure_reason(std::current_exception());
  }
  return image;
}

double measured_luma(const std::string& path) {
  if (const auto luma = frame_quick_luma(path)) return *luma;
  return mean_luma(decode_frame(path).rgb);
}

std::size_t read_ahead_depth() {
  std::size_t cpus = 0;
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<std::size_t>(CPU_COUNT(&set));
#endif
  if (cpus == 0) cpus = std::thread::hardware_concurrency();
  // For example, 16 allowed CPUs give 8. If hardware_concurrency also reports 0, the clamp gives
  // 1.
  return std::clamp<std::size_t>(cpus, 1, kMaxReadAhead);
}

ImagePrefetcher::ImagePrefetcher(const std::vector<std::string>& paths, std::vector<ImagePlan> plans,
                                 FrameOptions options, std::size_t depth)
    : paths_(paths),
      plans_(std::move(plans)),
      options_(std::move(options)),
      depth_(std::max<std::size_t>(depth, 1)) {
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    // work_ comes out ascending because i runs upward, which take's upper_bound relies on.
    if (!untouched(plan_of(i))) work_.push_back(i);
  }
  start_more();
}

ImagePrefetcher::~ImagePrefetcher() {
  // Each task captures this, so the destructor must wait before paths_ and options_ are gone.
  // Invalid futures stand for launches that failed.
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
  // pending_[k] always belongs to work_[first_pending_ + k]. The loop stops at depth_ futures or
  // at the end of work_.
  while (pending_.size() < depth_ && first_pending_ + pending_.size() < work_.size()) {
    const std::size_t index = work_[first_pending_ + pending_.size()];
    std::future<PreparedImage> pending;
    try {
      pending = std::async(std::launch::async, [this, index] { return prepare(index); });
    } catch (const std::system_error&) {
      // No thread to spare: take() prepares the image itself.
    }
    // An invalid future is pushed all the same, to keep that correspondence.
    pending_.push_back(std::move(pending));
  }
}

PreparedImage ImagePrefetcher::take(std::size_t index) {
  if (untouched(plan_of(index))) return prepare(index);
  // Images before `index` that were never taken are dropped.
  while (!pending_.empty() && work_[first_pending_] < index) {
    // Destroying a std::async future blocks until its task ends, so skipping ahead waits for the
    // dropped images.
    pending_.pop_front();
    ++first_pending_;
  }
  std::future<PreparedImage> ready;
  // Example: with work_ = {2, 5, 9} and futures for 2 and 5, take(5) drops 2's future, then moves
  // 5's out, and start_more launches 9.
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
  // ready is invalid when index was never started or its launch failed. The image is then prepared
  // on the caller's thread.
  return ready.valid() ? ready.get() : prepare(index);
}

}  // namespace qc
