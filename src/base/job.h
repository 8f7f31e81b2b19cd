// The one shape of a long-running job (a download run, a time-lapse
// synthesis): started, asked to stop and awaited through the same calls by
// the tabs, the command line, the benchmarks and the tests. The job owns its
// worker thread and is the only writer of its two flags.
//
// Life of one run, as the front ends see it:
//   start()          sets `alive`, then `running`, and starts the worker;
//                    false, changing nothing, while an earlier worker is
//                    still alive (also one winding down after a stop).
//   request_stop()   clears `running`; the worker tests it at its own
//                    points and winds down. Nothing is cancelled.
//   the worker       runs work(); then clears `running`, posts its result
//                    (the job's last post, through the derived class's
//                    post_result()) and clears `alive`, in this order.
//   wait()           returns once `alive` is clear: everything the worker
//                    does is over and its last post is queued.
//
// A front end that sees the result (a posted call) may start the next run at
// once: start() can't slip between the last post and the end of `alive`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qc {

class Job {
 public:
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Any thread but the worker's. Throws std::system_error, with both flags
  // clear again, when no thread can be started.
  bool start() { return start_with(nullptr); }
  // Any thread; a no-op when no run is in progress.
  void request_stop() {
    running_.store(false);
    on_stop_request();
  }
  // Any thread but the worker's.
  void wait();
  // wait(), giving up at `deadline`; true when the worker has ended.
  bool wait_until(std::chrono::steady_clock::time_point deadline);

  // A worker is alive: running, or winding down after a stop request.
  bool alive() const { return alive_.load(); }
  // A run is in progress and no stop was asked for.
  bool running() const { return running_.load(); }
  // The worker is alive but no longer running: winding down after a stop
  // request, or in its last steps after ending by itself.
  bool stopping() const { return alive() && !running(); }

 protected:
  // The flags live where the rest of the job's shared state is (so that a
  // rebuilt window can read them); the job is their only writer.
  Job(std::atomic<bool>& running, std::atomic<bool>& alive) : running_(running), alive_(alive) {}
  // The final class's destructor must call end_worker() first: the worker
  // runs the derived class's functions.
  virtual ~Job();

  // The run itself, on the worker thread; must not throw.
  virtual void work() = 0;
  // Called by request_stop() once `running` is clear, on the caller's
  // thread: a job whose threads wait on conditions of their own wakes them
  // here. Must not throw.
  virtual void on_stop_request() noexcept {}
  // Posts the run's result to the front ends; called on the worker after
  // work() with `running` already clear. Must not throw.
  virtual void post_result() = 0;

  // start(), with `prepare` run once the start is accepted and before the
  // worker exists: the place to hand the run its input.
  bool start_with(const std::function<void()>& prepare);

  // Whether `running` was already clear when work() returned (a stop was
  // asked for); for post_result().
  bool stop_requested() const { return stop_requested_; }

  // Waits for the worker and joins its thread.
  void end_worker();

 private:
  void worker_body();

  std::atomic<bool>& running_;
  std::atomic<bool>& alive_;
  // Held by the worker from its last post to the end of `alive`, and by
  // start() and wait() while they test `alive`.
  std::mutex mutex_;
  std::condition_variable ended_;
  std::thread thread_;
  bool stop_requested_ = false;  // worker only
};

}  // namespace qc
