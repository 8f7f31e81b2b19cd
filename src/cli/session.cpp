/*
 * Runs one job with the calling thread as its dispatcher. The UI bridge posts closures to
 * `dispatcher_` and hands log lines to the console. `run_job` keeps the stop handler installed
 * while the dispatcher loop runs. A watcher thread ends that loop once the job finishes.
 */
#include "cli/session.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace qc::cli {

Session::Session(StopSignals& signals, bool terminal)
    : signals_(signals),
      console_(STDERR_FILENO, terminal),
      ui_([this](UiBridge::Closure c) { dispatcher_.post(std::move(c)); },
          [this](const std::string& line) { console_.log_line(line); }) {}

namespace {}  // namespace

void Session::run_job(Job& job, const std::function<bool()>& start, std::function<void()> stop) {
  // A refused start throws before any stop handler or thread exists.
  if (!start()) throw std::logic_error("a job of this kind is already running");
  StopHandlerScope stop_scope(signals_, std::move(stop));
  std::thread watcher([&] {
    job.wait();
    // Queued after the job's last post, so the loop runs them all first.
    dispatcher_.post_quit();
  });
  dispatcher_.run();
  watcher.join();
}

int Session::stop_status() const {
  const int sig = signals_.received();
  // For example, SIGINT (2) gives 130.
  return sig == 0 ? 0 : 128 + sig;
}

void print_summary(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace qc::cli
