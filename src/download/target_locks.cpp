#include "download/target_locks.h"

namespace qc {

std::string TargetLocks::key_of(std::string target_path) {
  static constexpr std::string_view kSuffix = ".tmp";
  while (target_path.size() > kSuffix.size() && target_path.ends_with(kSuffix)) {
    target_path.resize(target_path.size() - kSuffix.size());
  }
  return target_path;
}

TargetLocks::Held TargetLocks::acquire(const std::string& target_path) {
  std::string key = key_of(target_path);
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
