#include "download/task_queue.h"

namespace qc {

std::optional<TaskQueue::Task> TaskQueue::take() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (closed_) return std::nullopt;
    if (!later_.empty() && later_.top().when <= Clock::now()) {
      Task task = later_.top().task;
      later_.pop();
      ++under_way_;
      return task;
    }
    if (next_ < list_size_) {
      ++under_way_;
      return Task{next_++, 0, {}};
    }
    if (later_.empty() && under_way_ == 0) return std::nullopt;
    if (later_.empty()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, later_.top().when);
    }
  }
}

void TaskQueue::done() {
  {
    std::lock_guard lock(mutex_);
    --under_way_;
  }
  changed_.notify_all();
}

void TaskQueue::retry_at(Task task, Clock::time_point when) {
  {
    std::lock_guard lock(mutex_);
    later_.push({when, std::move(task)});
    --under_way_;
  }
  changed_.notify_all();
}

void TaskQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::vector<TaskQueue::Task> TaskQueue::waiting() {
  std::lock_guard lock(mutex_);
  std::vector<Task> tasks;
  for (; !later_.empty(); later_.pop()) tasks.push_back(later_.top().task);
  return tasks;
}

}  // namespace qc
