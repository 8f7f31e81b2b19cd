/*
 * Keeps a set of held target paths under one mutex; acquire waits until its path leaves the set,
 * release wakes all waiters.
 */
#include "download/target_locks.h"

namespace qc {

TargetLocks::Held TargetLocks::acquire(const std::string& target_path) {
  std::string key = target_path;
  std::unique_lock lock(mutex_);
  released_.wait(lock, [&] { return !held_.contains(key); });
  held_.insert(key);
  return Held(this, std::move(key));
}

void TargetLocks::release(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(key);
  }
  released_.notify_all();
}

}  // namespace qc
