// An observable value that belongs to the application object rather than to
// a widget, so it survives a rebuild of the window. Widgets bind to it both
// ways; worker threads only read it.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace qc {

template <class V>
class SettingVar {
 public:
  using Observer = std::function<void(const V&)>;

  explicit SettingVar(V initial = V{}) : value_(std::move(initial)) {}
  SettingVar(const SettingVar&) = delete;
  SettingVar& operator=(const SettingVar&) = delete;

  // One whole value, safe against a concurrent set().
  V get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Stores the value and tells every observer when it changed. Observers run
  // on the calling thread (the UI thread for every caller but tests).
  void set(V v) {
    std::map<int, Observer> observers;
    {
      std::lock_guard lock(mutex_);
      if (value_ == v) {
        return;
      }
      value_ = std::move(v);
      observers = observers_;
    }
    const V now = get();
    for (auto& [token, fn] : observers) {
      fn(now);
    }
  }

  int observe(Observer fn) {
    std::lock_guard lock(mutex_);
    const int token = next_token_++;
    observers_.emplace(token, std::move(fn));
    return token;
  }

  void unobserve(int token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
  }

 private:
  mutable std::mutex mutex_;
  V value_;
  std::map<int, Observer> observers_;
  int next_token_ = 1;
};

}  // namespace qc
