#include "cli/session.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

namespace qc::cli {

Session::Session(StopSignals& signals, bool terminal)
    : signals_(signals),
      console_(STDERR_FILENO, terminal),
      ui_([this](UiBridge::Closure c) { dispatcher_.post(std::move(c)); },
          [this](const std::string& line) { console_.log_line(line); }) {}

Session::~Session() { signals_.set_handler({}); }

void Session::run_job(const std::function<void()>& job) {
  std::thread worker([&] {
    job();
    // Queued after every post of the job, so the loop runs them all first.
    dispatcher_.post_quit();
  });
  dispatcher_.run();
  worker.join();
}

void Session::on_stop(std::function<void()> stop) { signals_.set_handler(std::move(stop)); }

int Session::stop_status() const {
  const int sig = signals_.received();
  return sig == 0 ? 0 : 128 + sig;
}

void print_summary(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace qc::cli
