// The URLs of a run waiting for a pool thread: the list in its order, and
// URLs to be tried again, each at its own time. A thread never sits idle
// on one URL's wait while another URL is ready: it takes the next URL of
// the list, or a retry whose time has come, and waits only when neither
// exists. The list is asked for one task at a time, so that a run holds
// only the URLs under way, waiting for a retry or for their name.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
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
    std::string url;
    std::string name;          // its file name, decided before the first try
    bool shares_name = false;  // an earlier, different URL of the list has that name
    bool owns_name = false;    // the run keeps other URLs of that name waiting for this one
    int retries = 0;           // tries before this one, less one
  };

  // The next task of the list, or nothing at its end. Called with the
  // queue's lock held, one call at a time, in list order.
  using ListSource = std::function<std::optional<Task>()>;

  // `held_back`, asked right after the list gave nothing, says whether it
  // only held back for now (it holds too many URLs elsewhere): then the
  // queue waits for a task to end before asking the list again.
  explicit TaskQueue(ListSource list, std::function<bool()> held_back = {})
      : list_(std::move(list)), held_back_(std::move(held_back)) {}

  // The next task: a retry that is due, else the next URL of the list.
  // Waits while only retries not yet due are left, or while tasks under
  // way may still add one. Nothing once all is done, or after close().
  // Every task taken must be handed back with done() or retry_at().
  std::optional<Task> take();
  // A task taken is over.
  void done();
  // A task taken is to be tried again at `when`.
  void retry_at(Task task, Clock::time_point when);
  // Tasks that waited elsewhere, due at once; call before the done() of
  // the task that lets them go, so that the queue never looks empty.
  void add_ready(std::vector<Task> tasks);
  // Ends every wait at once; take() returns nothing from now on.
  void close();
  // The retries that were still waiting (after close()), in no order.
  std::vector<Task> waiting();

 private:
  struct Later {
    Clock::time_point when;
    std::size_t order;  // of pushing: equal times come out first in, first out
    Task task;
    bool operator>(const Later& other) const {
      return when != other.when ? when > other.when : order > other.order;
    }
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  ListSource list_;
  std::function<bool()> held_back_;
  bool list_over_ = false;
  std::size_t under_way_ = 0;
  std::size_t pushed_ = 0;
  bool closed_ = false;
  std::priority_queue<Later, std::vector<Later>, std::greater<>> later_;
};

}  // namespace qc
