#include "video/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "video/leftovers.h"

extern char** environ;

namespace qc {
namespace {

constexpr std::size_t kTailLines = 6;
// How often a blocked write or a wait looks at the stop flag.
constexpr int kPollMs = 50;

std::string system_error_text(int err) { return std::strerror(err); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// CPU time the process has used so far, in clock ticks; 0 when unknown.
unsigned long long cpu_ticks_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string skip;
  // Fields 3 to 13, then utime and stime (proc(5)).
  for (int i = 3; i <= 13; ++i) fields >> skip;
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

// In the child: hands errno to the parent and ends.
[[noreturn]] void report_and_exit(int report_fd) {
  const int err = errno;
  [[maybe_unused]] const ssize_t n = ::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

// In the child between vfork and exec: it shares the parent's memory, so
// system calls only, and nothing written but its own stack frames and errno
// (the parent's thread waits meanwhile).
[[noreturn]] void exec_child(const char* program, char* const* args, int stdin_fd, int stdout_fd,
                             int stderr_fd, int report_fd, pid_t parent) {
  const auto fail = [report_fd] { report_and_exit(report_fd); };
  // A signal arriving before the exec must not run one of the parent's
  // handlers here, in the parent's memory; the dispositions are the child's
  // own.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    if (sig == SIGPIPE || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
      ::sigaction(sig, &dfl, nullptr);
  }
  ::setpgid(0, 0);
  // Killed when the thread that started it ends, whatever way the program
  // ends; the check catches a parent that ended before the request.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  const int null_in = stdin_fd >= 0 ? -1 : ::open("/dev/null", O_RDONLY);
  const int null_out = ::open("/dev/null", O_WRONLY);
  if (null_out < 0 || (stdin_fd < 0 && null_in < 0)) fail();
  const int targets[3][2] = {
      {stdin_fd >= 0 ? stdin_fd : null_in, STDIN_FILENO},
      {stdout_fd >= 0 ? stdout_fd : null_out, STDOUT_FILENO},
      {stderr_fd >= 0 ? stderr_fd : null_out, STDERR_FILENO},
  };
  for (const auto& t : targets) {
    if (t[0] == t[1]) {
      if (::fcntl(t[0], F_SETFD, 0) != 0) fail();  // keep it across exec
    } else if (::dup2(t[0], t[1]) < 0) {
      fail();
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program, args, environ);
  report_and_exit(report_fd);
}

}  // namespace

std::string ChildExit::describe() const {
  if (exited) return "exited with status " + std::to_string(status);
  return "was ended by signal " + std::to_string(signal);
}

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Input input, ErrorOutput errors,
                           Output output, ErrorLineFilter error_lines)
    : error_lines_(std::move(error_lines)) {
  if (argv.empty()) throw std::runtime_error("No program to start");
  ignore_sigpipe_once();

  // Every pipe end is close-on-exec, so that children started at the same
  // time by other threads do not inherit them (an inherited input end would
  // keep our child from ever seeing the end of its input).
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int report[2] = {-1, -1};  // the child's errno when exec fails
  auto close_all = [&] {
    for (int* p : {in_pipe, out_pipe, err_pipe, report}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  const auto make_pipe = [&](int(&fds)[2]) {
    if (::pipe2(fds, O_CLOEXEC) == 0) return;
    const int err = errno;
    close_all();
    throw std::runtime_error(system_error_text(err));
  };
  if (input == Input::pipe) make_pipe(in_pipe);
  if (output == Output::pipe) make_pipe(out_pipe);
  if (errors == ErrorOutput::keep_tail) make_pipe(err_pipe);
  make_pipe(report);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const pid_t parent = ::getpid();
  // vfork, not fork: a fork marks every page of a process holding hundreds
  // of megabytes of frame buffers copy-on-write, and each of them then
  // faults once more on its next write; vfork copies nothing. Signals stay
  // blocked until the child has set its own dispositions.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  pid_ = ::vfork();
  if (pid_ == 0) exec_child(args[0], args.data(), in_pipe[0], out_pipe[1], err_pipe[1], report[1], parent);
  const int vfork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid_ < 0) {
    close_all();
    throw std::runtime_error(system_error_text(vfork_errno));
  }

  ::setpgid(pid_, pid_);  // also here, so that the group exists before any kill
  track_child_group(pid_);
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(report[1]);
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  close_fd(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    close_all();
    waited_ = true;
    reap(true);
    throw std::runtime_error(system_error_text(child_errno));
  }

  input_fd_ = in_pipe[1];
  output_fd_ = out_pipe[0];
  // Writes never block: a child that takes nothing can't hold the program
  // past a stop.
  if (input_fd_ >= 0) ::fcntl(input_fd_, F_SETFL, ::fcntl(input_fd_, F_GETFL) | O_NONBLOCK);
  if (errors == ErrorOutput::keep_tail) {
    const int fd = err_pipe[0];
    error_reader_ = std::thread([this, fd] { drain_errors(fd); });
  }
}

ChildProcess::~ChildProcess() {
  stop_as_if_asked_ = true;
  wait();
}

void ChildProcess::drain_errors(int fd) {
  std::string partial;
  char buf[4096];
  auto keep = [this](std::string line) {
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    if (error_lines_ && !error_lines_(line)) return;
    std::lock_guard lock(tail_mutex_);
    tail_lines_.push_back(std::move(line));
    if (tail_lines_.size() > kTailLines) tail_lines_.pop_front();
  };
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (c == '\n' || c == '\r') {
        keep(std::move(partial));
        partial.clear();
      } else if (partial.size() < 1000) {
        partial.push_back(c);
      }
    }
  }
  keep(std::move(partial));
  ::close(fd);
}

std::string seconds_text(std::chrono::milliseconds limit) {
  const long long ms = limit.count();
  return std::to_string(ms / 1000) + (ms % 1000 == 0 ? "" : "." + std::to_string(ms % 1000 / 100)) + " s";
}

bool ChildProcess::past_stop_grace() {
  const bool stopped = stop_as_if_asked_ || (running_ != nullptr && !running_->load());
  if (!stopped) return false;
  const auto now = std::chrono::steady_clock::now();
  const unsigned long long cpu = cpu_ticks_of(pid_);
  if (!stop_seen_) {
    stop_seen_ = now;
    last_progress_ = now;
    last_cpu_ticks_ = cpu;
    return false;
  }
  if (cpu != last_cpu_ticks_) {
    last_cpu_ticks_ = cpu;
    last_progress_ = now;
  }
  return now - last_progress_ >= kStopGrace || now - *stop_seen_ >= kStopLimit;
}

void ChildProcess::write_all(const void* data, std::size_t size) {
  if (input_fd_ < 0) throw std::runtime_error("The program's input is closed");
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(input_fd_, p, size);
    if (n > 0) {
      note_progress();
      p += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) throw std::runtime_error(system_error_text(errno));
    pollfd pfd{input_fd_, POLLOUT, 0};
    if (::poll(&pfd, 1, kPollMs) == 0 && past_stop_grace()) {
      kill();
      ended_after_stop_ = true;
      throw std::runtime_error("it took no input for " + std::to_string(kStopGrace.count()) +
                               " s after the stop and was ended");
    }
    if (stall_limit_ && std::chrono::steady_clock::now() - last_progress_ >= *stall_limit_) {
      kill();
      stalled_ = true;
      throw std::runtime_error("it took no input for " + seconds_text(*stall_limit_) + " and was ended");
    }
  }
}

std::size_t ChildProcess::read_output(void* data, std::size_t size) {
  if (output_fd_ < 0) return 0;
  for (;;) {
    pollfd pfd{output_fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, kPollMs);
    if (ready < 0 && errno != EINTR) throw std::runtime_error(system_error_text(errno));
    if (ready <= 0) {
      if (past_stop_grace()) {
        kill();
        ended_after_stop_ = true;
        throw std::runtime_error("it gave no output for " + std::to_string(kStopGrace.count()) +
                                 " s after the stop and was ended");
      }
      continue;
    }
    const ssize_t n = ::read(output_fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(system_error_text(errno));
    if (n > 0) note_progress();
    return static_cast<std::size_t>(n);
  }
}

bool ChildProcess::read_output_fully(void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const std::size_t n = read_output(p, size);
    if (n == 0) return false;
    p += n;
    size -= n;
  }
  return true;
}

void ChildProcess::close_input() { close_fd(input_fd_); }

ChildExit ChildProcess::reap(bool block) {
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return ChildExit{true, -2, 0};  // still running
  untrack_child_group(pid_);
  if (r == pid_ && WIFSIGNALED(raw)) return ChildExit{false, 0, WTERMSIG(raw)};
  if (r == pid_) return ChildExit{true, WEXITSTATUS(raw), 0};
  return ChildExit{true, -1, 0};  // already reaped elsewhere; nothing to report
}

ChildExit ChildProcess::wait() {
  if (waited_) return exit_;
  close_input();
  // Output no one reads any more ends a child still writing it.
  close_fd(output_fd_);
  const auto waiting_since = std::chrono::steady_clock::now();
  for (;;) {
    const ChildExit now = reap(false);
    if (!(now.exited && now.status == -2)) {
      exit_ = now;
      break;
    }
    if (past_stop_grace()) {
      ended_after_stop_ = true;
      return kill();
    }
    if (stall_limit_ && std::chrono::steady_clock::now() - waiting_since >= *stall_limit_) {
      stalled_ = true;
      return kill();
    }
    ::usleep(kPollMs * 1000 / 5);
  }
  if (error_reader_.joinable()) error_reader_.join();
  waited_ = true;
  return exit_;
}

ChildExit ChildProcess::kill() {
  if (waited_) return exit_;
  close_input();
  close_fd(output_fd_);
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  exit_ = reap(true);
  if (error_reader_.joinable()) error_reader_.join();
  waited_ = true;
  return exit_;
}

std::string ChildProcess::error_tail() const {
  std::lock_guard lock(tail_mutex_);
  std::string out;
  for (const auto& line : tail_lines_) {
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

}  // namespace qc
