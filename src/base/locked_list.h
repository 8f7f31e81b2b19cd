// A list of texts shared between threads: every operation is indivisible.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace qc {

class LockedList {
 public:
  void append(std::string s) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(s));
  }
  std::vector<std::string> copy() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  bool empty() const { return size() == 0; }
  bool contains(const std::string& s) const {
    std::lock_guard lock(mutex_);
    return std::find(items_.begin(), items_.end(), s) != items_.end();
  }
  // Removes the entry at `index` when there is one.
  void remove_at(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (index < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> items_;
};

}  // namespace qc
