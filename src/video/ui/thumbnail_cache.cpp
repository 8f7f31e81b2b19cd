/*
 * Makes small pictures of frames and keeps them in a bounded least-recently-used cache: the list
 * holds entries newest first, the map points each key at its list node, and bytes_ tracks the sum
 * of their sizes.
 */
#include "video/ui/thumbnail_cache.h"

#include "video/synthesis_preview.h"

namespace qc {

QImage image_of_rgb(const cv::Mat& rgb) {
  if (rgb.empty() || rgb.type() != CV_8UC3) return {};
  // The wrapper only borrows the matrix's pixels, row stride included; copy() gives the image its
  // own before the matrix goes.
  return QImage(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888).copy();
}

QImage decode_thumbnail(const std::string& path, int width, int height) {
  return image_of_rgb(picture_of(path, PictureBox{width, height}));
}

QImage ThumbnailCache::find(const QString& key) {
  const auto it = index_.find(key);
  if (it == index_.end()) return {};
  // Splicing moves the node without invalidating the iterator the map stores.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void ThumbnailCache::insert(const QString& key, QImage image) {
  // An older picture for the same key is dropped first, so its bytes are never counted twice.
  if (const auto it = index_.find(key); it != index_.end()) {
    bytes_ -= static_cast<std::size_t>(it->second->second.sizeInBytes());
    order_.erase(it->second);
    index_.erase(it);
  }
  bytes_ += static_cast<std::size_t>(image.sizeInBytes());
  order_.emplace_front(key, std::move(image));
  index_[key] = order_.begin();
  // The newest stays even alone over the bound: it is the one on screen.
  while (bytes_ > max_bytes_ && order_.size() > 1) {
    bytes_ -= static_cast<std::size_t>(order_.back().second.sizeInBytes());
    // The map entry goes before pop_back, while back() still names it.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
}

void ThumbnailCache::clear() {
  order_.clear();
  index_.clear();
  bytes_ = 0;
}

}  // namespace qc
