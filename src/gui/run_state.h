// What a tab's start/stop button offers, for both tabs alike. The state is
// derived each time it is needed, from the job's flags and from two things
// only the tab knows: that the result of a run it started is still on its
// way, and whether it asked that run to stop. A rebuilt tab therefore shows
// the same state as the button it replaces, also while a stopped run is
// winding down or a finished run's result is still queued.
#pragma once

namespace qc {

class Job;

enum class RunState {
  idle,      // the button offers a start
  running,   // the button offers a stop
  stopping,  // a stop was asked for; the button waits for the run's end
};

class RunTracker {
 public:
  explicit RunTracker(const Job& job) : job_(job) {}

  RunState state() const;

  // The job accepted a start from the tab.
  void started() {
    awaiting_result_ = true;
    stop_asked_ = false;
  }
  // The tab asked the run to stop.
  void stop_asked() { stop_asked_ = true; }
  // The run's result reached the tab.
  void finished() {
    awaiting_result_ = false;
    stop_asked_ = false;
  }

 private:
  const Job& job_;
  bool awaiting_result_ = false;
  bool stop_asked_ = false;
};

}  // namespace qc
