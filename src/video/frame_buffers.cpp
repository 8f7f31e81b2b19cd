#include "video/frame_buffers.h"

#include <cstdint>
#include <list>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/core/mat.hpp>

namespace qc {
namespace {

// Smaller buffers come from the C library's heap, which keep_frame_memory
// makes keep them, and which serves a freed one to an image of any smaller
// size too; it cannot keep larger ones (its limit is 32 MB on 64 bits).
constexpr std::size_t kPooledFrom = std::size_t{32} << 20;
// Waiting buffers beyond this, the least recently freed first, go back: a
// job that changes its frame size leaves no old sizes behind for long.
constexpr std::size_t kMostWaiting = std::size_t{1} << 30;
// OpenCV's mark of a step to work out (CV_AUTOSTEP in its C headers).
constexpr std::size_t kAutoStep = 0x7fffffff;

class FrameBufferPool final : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, std::size_t* step,
                         cv::AccessFlag /*flags*/, cv::UMatUsageFlags /*usage*/) const override {
    // As OpenCV's own allocator lays an image out.
    std::size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (step != nullptr) {
        if (data0 != nullptr && step[i] != kAutoStep) {
          CV_Assert(total <= step[i]);
          total = step[i];
        } else {
          step[i] = total;
        }
      }
      total *= static_cast<std::size_t>(sizes[i]);
    }
    auto* u = new cv::UMatData(this);
    u->size = total;
    if (data0 != nullptr) {
      u->data = u->origdata = static_cast<uchar*>(data0);
      u->flags |= cv::UMatData::USER_ALLOCATED;
      return u;
    }
    uchar* data = total >= kPooledFrom ? reuse(total) : nullptr;
    if (data == nullptr) data = static_cast<uchar*>(cv::fastMalloc(total));
    u->data = u->origdata = data;
    return u;
  }

  bool allocate(cv::UMatData* u, cv::AccessFlag /*flags*/, cv::UMatUsageFlags /*usage*/) const override {
    return u != nullptr;
  }

  void deallocate(cv::UMatData* u) const override {
    if (u == nullptr) return;
    CV_Assert(u->urefcount == 0);
    CV_Assert(u->refcount == 0);
    if (!(u->flags & cv::UMatData::USER_ALLOCATED)) {
      if (u->size >= kPooledFrom)
        keep(u->origdata, u->size);
      else
        cv::fastFree(u->origdata);
      u->origdata = nullptr;
    }
    delete u;
  }

  void release() const {
    std::list<Buffer> gone;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      gone.swap(waiting_);
      waiting_bytes_ = 0;
    }
    for (const Buffer& b : gone) cv::fastFree(b.data);
  }

  std::size_t waiting_bytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return waiting_bytes_;
  }

 private:
  struct Buffer {
    uchar* data;
    std::size_t size;
  };

  uchar* reuse(std::size_t size) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Newest first: its pages are the likeliest still in cache.
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (it->size != size) continue;
      uchar* data = it->data;
      waiting_bytes_ -= size;
      waiting_.erase(it);
      return data;
    }
    return nullptr;
  }

  void keep(uchar* data, std::size_t size) const {
    std::list<Buffer> gone;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      waiting_.push_front({data, size});
      waiting_bytes_ += size;
      while (waiting_bytes_ > kMostWaiting) {
        waiting_bytes_ -= waiting_.back().size;
        gone.splice(gone.end(), waiting_, std::prev(waiting_.end()));
      }
    }
    for (const Buffer& b : gone) cv::fastFree(b.data);
  }

  mutable std::mutex mutex_;
  mutable std::list<Buffer> waiting_;
  mutable std::size_t waiting_bytes_ = 0;
};

// Never destroyed: images made with it may outlive main's locals.
FrameBufferPool& pool() {
  static auto* instance = new FrameBufferPool;
  return *instance;
}

}  // namespace

void pool_frame_buffers() { cv::Mat::setDefaultAllocator(&pool()); }

void release_frame_buffers() { pool().release(); }

std::size_t pooled_frame_bytes() { return pool().waiting_bytes(); }

}  // namespace qc
