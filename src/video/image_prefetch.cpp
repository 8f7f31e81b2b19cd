#include "video/image_prefetch.h"

#include <exception>
#include <system_error>

#include "video/failure_reason.h"
#include "video/image_loader.h"
#include "video/lanczos.h"

namespace qc {

PreparedImage prepare_image(const std::string& path, const std::optional<FilterWindow>& window,
                            cv::Size target) {
  PreparedImage image;
  if (window) {
    try {
      read_image_size(path);
    } catch (...) {
      image.open_error = failure_reason(std::current_exception());
      return image;
    }
    const std::optional<TimeOfDay> taken = get_exif_time(path);
    if (taken && !is_time_in_range(*taken, window->start, window->end)) {
      image.filtered_out = true;
      return image;
    }
  }
  try {
    cv::Mat rgb = load_rgb_image(path);
    if (rgb.size() != target) rgb = lanczos_resize(rgb, target.width, target.height);
    image.frame = std::move(rgb);
  } catch (...) {
    image.frame_error = failure_reason(std::current_exception());
  }
  return image;
}

ImagePrefetcher::ImagePrefetcher(const std::vector<std::string>& paths, std::optional<FilterWindow> window,
                                 cv::Size target)
    : paths_(paths), window_(std::move(window)), target_(target) {
  start(0);
}

ImagePrefetcher::~ImagePrefetcher() {
  if (pending_.valid()) pending_.wait();
}

void ImagePrefetcher::start(std::size_t index) {
  if (index >= paths_.size()) return;
  pending_index_ = index;
  try {
    pending_ = std::async(std::launch::async,
                          [this, index] { return prepare_image(paths_[index], window_, target_); });
  } catch (const std::system_error&) {
    // No thread to spare: take() prepares the image itself.
    pending_ = {};
  }
}

PreparedImage ImagePrefetcher::take(std::size_t index) {
  PreparedImage image = pending_.valid() && pending_index_ == index
                            ? pending_.get()
                            : prepare_image(paths_[index], window_, target_);
  start(index + 1);
  return image;
}

}  // namespace qc
