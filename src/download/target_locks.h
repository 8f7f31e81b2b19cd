// Serialises the tasks of a run that save under one name.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace qc {

// One lock per target path, taken from a task's skip test to its rename, so
// that the second task for a name finds the first one's file when its turn
// comes instead of downloading it again.
class TargetLocks {
 public:
  class Held {
   public:
    Held(Held&& other) noexcept : owner_(other.owner_), key_(std::move(other.key_)) {
      other.owner_ = nullptr;
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (owner_ != nullptr) owner_->release(key_);
    }

   private:
    friend class TargetLocks;
    Held(TargetLocks* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    TargetLocks* owner_;
    std::string key_;
  };

  // Blocks until no other task holds the lock of `target_path`.
  Held acquire(const std::string& target_path);

 private:
  void release(const std::string& key);

  std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string, std::less<>> held_;
};

}  // namespace qc
