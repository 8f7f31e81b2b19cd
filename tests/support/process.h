// A program started as a child process without a shell, its standard output
// and error collected as they arrive, with deadline-bound waits.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qc::test {

using namespace std::chrono_literals;

class Process {
 public:
  enum class ErrorTo { pipe, terminal };

  // argv[0] is the program's path. `env_overrides` are "NAME=value" entries
  // that replace or add to the test's own environment. With
  // ErrorTo::terminal, standard error is a pseudo-terminal, as in an
  // interactive shell. The child leads a process group of its own, as a
  // shell's foreground job does.
  explicit Process(const std::vector<std::string>& argv, const std::vector<std::string>& env_overrides = {},
                   ErrorTo error_to = ErrorTo::pipe);
  // A child still running is killed.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void send(int sig) const;
  // As a terminal's Ctrl-C does: to the whole group, children included.
  void send_to_group(int sig) const;

  // True once standard error holds `text`, false at the deadline.
  bool wait_for_stderr(const std::string& text, std::chrono::milliseconds limit = 30s);

  // The exit status once the program has ended and both streams are read;
  // -1 when it is still running at the deadline, 1000 + n when a signal n
  // killed it (so that dying of SIGINT never passes for exiting with 130).
  int wait(std::chrono::milliseconds limit = 120s);

  std::string out();
  std::string err();
  pid_t pid() const { return pid_; }

 private:
  void drain(int fd, std::string& into);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  int closed_ = 0;
  std::thread out_reader_, err_reader_;
};

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `argv` to its end (see Process::wait for the status).
ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

}  // namespace qc::test
