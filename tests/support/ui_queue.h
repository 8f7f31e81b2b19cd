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

#include "base/ui_bridge.h"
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
    v.finished = [this](const DownloadResult& r) {
      events_.push_back(std::string("finished:") + outcome_name(r.outcome));
      results_.push_back(r);
    };
    return v;
  }

  static const char* outcome_name(DownloadResult::Outcome outcome) {
    switch (outcome) {
      case DownloadResult::Outcome::completed:
        return "completed";
      case DownloadResult::Outcome::stopped:
        return "stopped";
      case DownloadResult::Outcome::failed:
        return "failed";
    }
    return "?";
  }

  // Called on the posting thread before each post is queued; set it before
  // the run starts. Lets a test hold a worker at a known point.
  std::function<void()> before_post;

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
  // The results handed over by drained closures, in order.
  const std::vector<DownloadResult>& results() const { return results_; }

 private:
  void push(UiBridge::Closure c) {
    if (before_post) before_post();
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(c));
  }

  std::mutex mutex_;
  std::deque<UiBridge::Closure> queue_;
  std::vector<std::string> events_;
  std::vector<DownloadResult> results_;
  UiBridge bridge_;
};

}  // namespace qc::test
