/*
 * Hands tasks to pool threads, due retries first and then the list, and counts tasks under way so
 * take() can tell waiting work from a finished run.
 */
#include "download/task_queue.h"

namespace qc {

std::optional<TaskQueue::Task> TaskQueue::take() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (closed_) return std::nullopt;
    if (!later_.empty() && later_.top().when <= Clock::now()) {
      // top() is const, so the task is moved out through a cast just before pop() drops the entry.
      Task task = std::move(const_cast<Later&>(later_.top()).task);
      later_.pop();
      ++under_way_;
      return task;
    }
    if (!list_over_) {
      if (auto task = list_()) {
        ++under_way_;
        return task;
      }
      // The list counts as over only when it is not merely held back; a held-back list is asked
      // again after the next wakeup.
      if (!held_back_ || !held_back_()) list_over_ = true;
    }
    // No retries left and no task that could add one: the run is over.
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
    later_.push({when, pushed_++, std::move(task)});
    --under_way_;
  }
  changed_.notify_all();
}

void TaskQueue::add_ready(std::vector<Task> tasks) {
  if (tasks.empty()) return;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (auto& task : tasks) later_.push({now, pushed_++, std::move(task)});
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
