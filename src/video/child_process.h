// A child program started from an argument list without a shell, with an
// optional pipe to its standard input and, when asked, the last lines of its
// standard error kept for failure reasons.
//
// Errors are thrown as std::runtime_error whose what() is the reason text.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qc {

// How a child ended: an exit status, or the signal that ended it.
struct ChildExit {
  bool exited = false;  // false: ended by `signal`
  int status = 0;
  int signal = 0;

  bool success() const { return exited && status == 0; }
  // "exited with status 1", "was ended by signal 9".
  std::string describe() const;
};

class ChildProcess {
 public:
  enum class Input { none, pipe };  // none: reads /dev/null
  enum class ErrorOutput { discard, keep_tail };

  // Starts argv[0] (a path, not searched on PATH) with `argv`. Its standard
  // output is discarded. Throws with the system's error text when the
  // program cannot be started.
  ChildProcess(const std::vector<std::string>& argv, Input input, ErrorOutput errors);
  // Ends the input and reaps the child, waiting for it to finish.
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes all of `data` to the child's input. Throws when the child no
  // longer reads it (it has ended: the write fails with EPIPE instead of
  // raising SIGPIPE). Only with Input::pipe.
  void write_all(const void* data, std::size_t size);
  // Signals the end of input. Idempotent.
  void close_input();
  // Ends the input, waits without time limit for the child to end and for
  // its standard error to be read to the end. Idempotent.
  ChildExit wait();
  // The last few non-empty lines of standard error, joined by "; ", as far
  // as they have been read (complete after wait()).
  std::string error_tail() const;

  pid_t pid() const { return pid_; }

 private:
  void drain_errors(int fd);

  pid_t pid_ = -1;
  int input_fd_ = -1;
  bool waited_ = false;
  ChildExit exit_;
  std::thread error_reader_;
  mutable std::mutex tail_mutex_;
  std::deque<std::string> tail_lines_;
};

// SIGPIPE is ignored process-wide (once) so that a write to a child that has
// ended fails with EPIPE instead of ending the program. Children started
// here get the default disposition back.
void ignore_sigpipe_once();

}  // namespace qc
