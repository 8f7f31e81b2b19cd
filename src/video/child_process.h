// A child program started from an argument list without a shell, with an
// optional pipe to its standard input, one from its standard output and, when asked, the last lines of its
// standard error kept for failure reasons.
//
// Errors are thrown as std::runtime_error whose what() is the reason text.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qc {

// How long a child may go without progress (input taken, CPU time used)
// once a stop was asked for, before it is killed; and how long it may take
// after a stop in any case.
inline constexpr std::chrono::seconds kStopGrace{10};
inline constexpr std::chrono::seconds kStopLimit{120};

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
  enum class Output { discard, pipe };
  // Sees each line of standard error as it is read (on the thread reading
  // it, done by wait()); a line it returns false for stays out of the tail.
  using ErrorLineFilter = std::function<bool(const std::string& line)>;

  // Starts argv[0] (a path, not searched on PATH) with `argv`, leading a
  // process group of its own (a Ctrl-C in the terminal is the program's to
  // handle) and killed by the system should this thread end before it.
  // Its standard output is discarded, or read with read_output. Throws with
  // the system's error text when the program cannot be started.
  // With ErrorOutput::keep_tail, `error_lines` sees standard error's lines.
  ChildProcess(const std::vector<std::string>& argv, Input input, ErrorOutput errors,
               Output output = Output::discard, ErrorLineFilter error_lines = {});
  // Ends the input and reaps the child, waiting for it to finish as after a
  // stop: a child that makes no progress for kStopGrace is killed.
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The stop flag watched while writing and waiting: while `running` is set
  // (or none is given) a write or a wait has no time limit; once it is
  // clear, the child gets kStopGrace without progress (kStopLimit at most)
  // and is then killed with its group.
  void watch_stop(const std::atomic<bool>* running) { running_ = running; }
  // A limit that holds whether or not a stop was asked: a write that the
  // child takes nothing of for `limit`, or a wait longer than `limit`, kills
  // it (stalled() then says so). For a child that may hang (a graphics
  // driver); none by default.
  void limit_stall(std::chrono::milliseconds limit) {
    stall_limit_ = limit;
    note_progress();
  }
  bool stalled() const { return stalled_; }

  // Writes all of `data` to the child's input. Throws when the child no
  // longer reads it (it has ended: the write fails with EPIPE instead of
  // raising SIGPIPE), or when it was killed for taking nothing after a
  // stop. Only with Input::pipe.
  void write_all(const void* data, std::size_t size);
  // Reads up to `size` bytes of the child's standard output, waiting for
  // them (see watch_stop); 0 once it has closed it. Only with Output::pipe.
  std::size_t read_output(void* data, std::size_t size);
  // Reads exactly `size` bytes; false when the output ends before.
  bool read_output_fully(void* data, std::size_t size);
  // Signals the end of input. Idempotent.
  void close_input();
  // Ends the input, waits for the child to end (see watch_stop) and for its
  // standard error to be read to the end. Idempotent.
  ChildExit wait();
  // Kills the child's group (SIGKILL) and reaps it. Idempotent.
  ChildExit kill();
  // True when the child was killed for making no progress after a stop.
  bool ended_after_stop() const { return ended_after_stop_; }
  // The last few non-empty lines of standard error, joined by "; ", as far
  // as they have been read (complete after wait()).
  std::string error_tail() const;

  pid_t pid() const { return pid_; }

 private:
  void drain_errors(int fd);
  // After a stop: true once the child has made no progress for kStopGrace,
  // or the stop is kStopLimit old. Notes the stop's time on first sight.
  bool past_stop_grace();
  void note_progress() { last_progress_ = std::chrono::steady_clock::now(); }
  ChildExit reap(bool block);

  pid_t pid_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;
  bool waited_ = false;
  bool ended_after_stop_ = false;
  std::optional<std::chrono::milliseconds> stall_limit_;
  bool stalled_ = false;
  const std::atomic<bool>* running_ = nullptr;
  bool stop_as_if_asked_ = false;  // the destructor's wait
  std::optional<std::chrono::steady_clock::time_point> stop_seen_;
  std::chrono::steady_clock::time_point last_progress_;
  unsigned long long last_cpu_ticks_ = 0;
  ChildExit exit_;
  std::thread error_reader_;
  mutable std::mutex tail_mutex_;
  std::deque<std::string> tail_lines_;
  ErrorLineFilter error_lines_;
};

// "60 s", "0.5 s": a limit as the messages about it say it.
std::string seconds_text(std::chrono::milliseconds limit);

// SIGPIPE is ignored process-wide (once) so that a write to a child that has
// ended fails with EPIPE instead of ending the program. Children started
// here get the default disposition back.
void ignore_sigpipe_once();

}  // namespace qc
