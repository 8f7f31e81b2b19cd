// What both commands share while a job runs: the dispatcher that plays the
// window's event loop, standard error as the log, the bridge the core code
// reports through, and the stop signals.
#pragma once

#include <functional>
#include <string>

#include "base/dispatcher.h"
#include "base/job.h"
#include "base/ui_bridge.h"
#include "cli/console.h"
#include "cli/stop_signals.h"

namespace qc::cli {

class Session {
 public:
  Session(StopSignals& signals, bool terminal);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const UiBridge& ui() const { return ui_; }
  Console& console() { return console_; }

  // Starts `job` by calling `start` (the job's start with its request) and plays the event loop on this
  // thread until the job has ended and everything it posted has run. Meanwhile a stop signal calls `stop` (on
  // the signal watcher's thread); a signal that came before the start calls it as soon as the job has
  // started. Throws when the job can't start.
  void run_job(Job& job, const std::function<bool()>& start, std::function<void()> stop);

  // 128 + the stop signal's number when one came, else 0.
  int stop_status() const;

 private:
  StopSignals& signals_;
  Console console_;
  Dispatcher dispatcher_;
  UiBridge ui_;
};

// Writes `line` and a line break to standard output.
void print_summary(const std::string& line);

}  // namespace qc::cli
