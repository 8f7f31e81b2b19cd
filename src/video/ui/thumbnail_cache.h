// Small pictures of a time-lapse's frames: the decode that makes one (a
// reduced JPEG decode, then an area resize), and the cache that keeps the
// latest of them within a memory bound, the least recently used going first.
#pragma once

#include <QImage>
#include <QString>
#include <cstddef>
#include <list>
#include <opencv2/core.hpp>
#include <string>
#include <unordered_map>
#include <utility>

namespace qc {

// The image at `path` fitted to `width` x `height` keeping its shape; a
// null image when it cannot be read. A JPEG is decoded at the smallest DCT
// scale that still leaves the resize room to filter, so a 640x360 frame
// costs a 1/4-scale decode for a 96-pixel picture (see picture_of). Any
// thread.
QImage decode_thumbnail(const std::string& path, int width, int height);
// An RGB matrix as a QImage that owns a copy of its pixels.
QImage image_of_rgb(const cv::Mat& rgb);

// On one thread only (the UI thread).
class ThumbnailCache {
 public:
  explicit ThumbnailCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // The picture kept for `key`, now the most recently used; null if none.
  QImage find(const QString& key);
  bool contains(const QString& key) const { return index_.count(key) > 0; }
  // Keeps `image` for `key` (replacing an older one), then lets the least
  // recently used pictures go until the whole is within the bound again.
  void insert(const QString& key, QImage image);
  void clear();

  std::size_t bytes() const { return bytes_; }
  std::size_t size() const { return index_.size(); }

 private:
  using Entry = std::pair<QString, QImage>;
  struct Hash {
    std::size_t operator()(const QString& key) const { return qHash(key); }
  };
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<QString, std::list<Entry>::iterator, Hash> index_;
};

}  // namespace qc
