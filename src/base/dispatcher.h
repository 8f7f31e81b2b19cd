// A stand-in for the window's event loop where there is no window (the
// command line, benchmarks): closures posted from any thread run one at a
// time, in posting order, on the thread that calls run().
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace qc {

class Dispatcher {
 public:
  using Closure = std::function<void()>;

  void post(Closure c);
  // Queues the end of run(): closures posted before it still run.
  void post_quit();
  // Runs closures until the one queued by post_quit() is reached.
  void run();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Closure> queue_;  // an empty closure stands for quit
};

}  // namespace qc
