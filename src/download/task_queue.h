// The URLs of a run waiting for a pool thread: the list in its order, and
// URLs to be tried again, each at its own time. A thread never sits idle
// on one URL's wait while another URL is ready: it takes the next URL of
// the list, or a retry whose time has come, and waits only when neither
// exists.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <vector>

namespace qc {

class TaskQueue {
 public:
  using Clock = std::chrono::steady_clock;

  struct Task {
    std::size_t index = 0;    // in the run's list
    int retries = 0;          // tries before this one, less one
    std::string last_reason;  // why the previous try failed
  };

  explicit TaskQueue(std::size_t list_size) : list_size_(list_size) {}

  // The next task: a retry that is due, else the next URL of the list.
  // Waits while only retries not yet due are left, or while tasks under
  // way may still add one. Nothing once all is done, or after close().
  // Every task taken must be handed back with done() or retry_at().
  std::optional<Task> take();
  // A task taken is over.
  void done();
  // A task taken is to be tried again at `when`.
  void retry_at(Task task, Clock::time_point when);
  // Ends every wait at once; take() returns nothing from now on.
  void close();
  // The retries that were still waiting (after close()), in no order.
  std::vector<Task> waiting();

 private:
  struct Later {
    Clock::time_point when;
    Task task;
    bool operator>(const Later& other) const { return when > other.when; }
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::size_t list_size_;
  std::size_t next_ = 0;
  std::size_t under_way_ = 0;
  bool closed_ = false;
  std::priority_queue<Later, std::vector<Later>, std::greater<>> later_;
};

}  // namespace qc
