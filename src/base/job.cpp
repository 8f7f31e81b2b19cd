#include "base/job.h"

namespace qc {

Job::~Job() {
  // Normally done by the final class already; joining here keeps a
  // forgotten call from ending the process.
  end_worker();
}

bool Job::start_with(const std::function<void()>& prepare) {
  std::lock_guard lock(mutex_);
  if (alive_.load()) return false;
  // The previous worker has cleared `alive`: only its return is left.
  if (thread_.joinable()) thread_.join();
  alive_.store(true);
  running_.store(true);
  try {
    if (prepare) prepare();
    thread_ = std::thread([this] { worker_body(); });
  } catch (...) {
    running_.store(false);
    alive_.store(false);
    ended_.notify_all();
    throw;
  }
  return true;
}

void Job::wait() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] { return !alive_.load(); });
}

bool Job::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return ended_.wait_until(lock, deadline, [&] { return !alive_.load(); });
}

void Job::end_worker() {
  wait();
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) thread_.join();
}

void Job::worker_body() {
  try {
    work();
  } catch (...) {
    // work() reports its own failures; the flags below must end the run
    // whatever happened.
  }
  stop_requested_ = !running_.exchange(false);
  std::lock_guard lock(mutex_);
  try {
    post_result();
  } catch (...) {
    // Nothing more can be shown.
  }
  alive_.store(false);
  ended_.notify_all();
}

}  // namespace qc
