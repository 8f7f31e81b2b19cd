#include "video/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace qc {
namespace {

constexpr std::size_t kTailLines = 6;

std::string system_error_text(int err) { return std::strerror(err); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Owns the spawn attribute objects for the duration of one posix_spawn call.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::string ChildExit::describe() const {
  if (exited) return "exited with status " + std::to_string(status);
  return "was ended by signal " + std::to_string(signal);
}

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Input input, ErrorOutput errors) {
  if (argv.empty()) throw std::runtime_error("No program to start");
  ignore_sigpipe_once();

  // Every pipe end is close-on-exec, so that children started at the same
  // time by other threads do not inherit them (an inherited input end would
  // keep our child from ever seeing the end of its input).
  int in_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    close_fd(in_pipe[0]);
    close_fd(in_pipe[1]);
    close_fd(err_pipe[0]);
    close_fd(err_pipe[1]);
  };
  if (input == Input::pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(system_error_text(errno));
  }
  if (errors == ErrorOutput::keep_tail && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int err = errno;
    close_all();
    throw std::runtime_error(system_error_text(err));
  }

  SpawnSetup setup;
  if (input == Input::pipe) {
    posix_spawn_file_actions_adddup2(&setup.actions, in_pipe[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (errors == ErrorOutput::keep_tail) {
    posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigmask(&setup.attr, &no_mask);
  // A group of its own: a Ctrl-C typed in the terminal is the program's to
  // handle (a cooperative stop that still closes the video), not the
  // encoder's to die of.
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const int rc = ::posix_spawn(&pid_, argv[0].c_str(), &setup.actions, &setup.attr, args.data(), environ);
  close_fd(in_pipe[0]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    pid_ = -1;
    close_all();
    throw std::runtime_error(system_error_text(rc));
  }
  input_fd_ = in_pipe[1];
  if (errors == ErrorOutput::keep_tail) {
    const int fd = err_pipe[0];
    error_reader_ = std::thread([this, fd] { drain_errors(fd); });
  }
}

ChildProcess::~ChildProcess() { wait(); }

void ChildProcess::drain_errors(int fd) {
  std::string partial;
  char buf[4096];
  auto keep = [this](std::string line) {
    if (line.find_first_not_of(" \t") == std::string::npos) return;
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

void ChildProcess::write_all(const void* data, std::size_t size) {
  if (input_fd_ < 0) throw std::runtime_error("The program's input is closed");
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(input_fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(system_error_text(errno));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void ChildProcess::close_input() { close_fd(input_fd_); }

ChildExit ChildProcess::wait() {
  if (waited_) return exit_;
  close_input();
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  if (error_reader_.joinable()) error_reader_.join();
  waited_ = true;
  if (r == pid_ && WIFSIGNALED(raw)) {
    exit_ = ChildExit{false, 0, WTERMSIG(raw)};
  } else if (r == pid_) {
    exit_ = ChildExit{true, WEXITSTATUS(raw), 0};
  } else {
    exit_ = ChildExit{true, -1, 0};  // already reaped elsewhere; nothing to report
  }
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
