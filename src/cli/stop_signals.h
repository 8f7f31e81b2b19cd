// Ctrl-C (SIGINT), SIGTERM and a closed terminal (SIGHUP) as a stop request. The signals are blocked in
// every thread and taken by one watcher thread with sigwait, so the stop
// runs as ordinary code (it may log, clear flags, take locks) instead of
// inside a signal handler.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace qc::cli {

class StopSignals {
 public:
  // Blocks the signals in the calling thread, and so in every thread
  // started from it afterwards, and starts the watcher: construct before
  // any other thread exists.
  StopSignals();
  // Stops watching and joins the watcher.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first signal calls `on_stop` on the watcher thread; when it came
  // before this call, `on_stop` runs at once. A second signal ends the
  // process at once with status 128 + its number, for a user who will not
  // wait for the wind-down, after killing the jobs' FFmpeg children and
  // removing their temporary files. An empty function removes the handler; once
  // that returns, the old handler is not running and will not run again.
  void set_handler(std::function<void()> on_stop);

  // The first signal received, or 0.
  int received() const { return received_.load(); }

 private:
  std::atomic<int> received_{0};
  std::atomic<bool> closing_{false};
  std::mutex handler_mutex_;
  std::function<void()> handler_;
  std::thread watcher_;
};

// Removes the stop handler before what it reaches goes away, also when the
// scope is left by an exception.
class StopHandlerScope {
 public:
  StopHandlerScope(StopSignals& signals, std::function<void()> stop) : signals_(signals) {
    signals_.set_handler(std::move(stop));
  }
  ~StopHandlerScope() { signals_.set_handler({}); }
  StopHandlerScope(const StopHandlerScope&) = delete;
  StopHandlerScope& operator=(const StopHandlerScope&) = delete;

 private:
  StopSignals& signals_;
};

}  // namespace qc::cli
