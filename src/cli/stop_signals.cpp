/*
 * The constructor blocks the watched signals and starts a thread that takes them with sigwait.
 * received_ keeps the first stop signal, and the watcher and set_handler share handler_ under
 * handler_mutex_.
 */
#include "cli/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "video/leftovers.h"

namespace qc::cli {
namespace {

// SIGUSR2 only wakes the watcher when the program closes.
sigset_t watched_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR2);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = watched_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  watcher_ = std::thread([this] {
    const sigset_t watched = watched_set();
    for (;;) {
      int sig = 0;
      if (sigwait(&watched, &sig) != 0) continue;
      // closing_ is set before the destructor's SIGUSR2, so any signal waking the watcher then
      // ends it.
      if (closing_.load()) return;
      if (sig == SIGUSR2) continue;
      int none = 0;
      // The exchange succeeds only while received_ is 0: the first stop signal is stored and every
      // later one ends the process.
      if (!received_.compare_exchange_strong(none, sig)) {
        // Ending at once: no FFmpeg of ours runs on, no temporary file stays.
        end_children_and_remove_temp_files();
        _exit(128 + sig);
      }
      // The handler runs under the lock, so a set_handler that got the lock knows the old handler
      // is not running.
      std::lock_guard lock(handler_mutex_);
      if (handler_) handler_();
    }
  });
}

StopSignals::~StopSignals() {
  closing_.store(true);
  pthread_kill(watcher_.native_handle(), SIGUSR2);
  watcher_.join();
}

void StopSignals::set_handler(std::function<void()> on_stop) {
  std::lock_guard lock(handler_mutex_);
  handler_ = std::move(on_stop);
  // Covers a signal that came before this call; the handler then runs here, on the caller's
  // thread.
  if (handler_ && received_.load() != 0) handler_();
}

}  // namespace qc::cli
