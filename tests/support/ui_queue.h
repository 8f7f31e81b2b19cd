// Stands in for the window: posted closures wait in a queue until the test
// drains it on its own thread, and every view call and log line is recorded
// in the order the closures ran.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/state/ui_bridge.h"
#include "download/download_state.h"

namespace qc::test {

class UiQueue {
 public:
  UiQueue()
      : bridge_([this](UiBridge::Closure c) { push(std::move(c)); },
                [this](const std::string& line) {
                  events_.push_back("log:" + line.substr(11, line.size() - 12));
                }) {}

  const UiBridge& bridge() const { return bridge_; }

  DownloadView view() {
    DownloadView v;
    v.set_progress_max = [this](std::int64_t m) { events_.push_back("max:" + std::to_string(m)); };
    v.update_dl_ui = [this] { events_.push_back("update"); };
    v.reset_dl_buttons_state = [this] { events_.push_back("reset_buttons"); };
    v.show_info = [this](const std::string& title, const std::string& message) {
      events_.push_back("box:" + title + "|" + message);
    };
    return v;
  }

  // Runs every queued closure, in posting order, on the calling thread.
  void drain() {
    for (;;) {
      UiBridge::Closure next;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      next();
    }
  }

  // Events recorded by drained closures (read on the draining thread).
  const std::vector<std::string>& events() const { return events_; }
  long count(const std::string& event) const { return std::count(events_.begin(), events_.end(), event); }
  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (e.rfind("log:", 0) == 0) out.push_back(e.substr(4));
    }
    return out;
  }
  void clear_events() { events_.clear(); }

 private:
  void push(UiBridge::Closure c) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(c));
  }

  std::mutex mutex_;
  std::deque<UiBridge::Closure> queue_;
  std::vector<std::string> events_;
  UiBridge bridge_;
};

}  // namespace qc::test
