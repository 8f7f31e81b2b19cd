/*
 * Starts a program with posix_spawn, its standard input on /dev/null, standard output on a pipe
 * and standard error on a pipe or a pseudo-terminal. Two reader threads append each stream to a
 * string under one mutex and notify one condition variable on every chunk and at each stream's
 * end. wait polls waitpid against that condition variable, then joins both readers, so the output
 * is whole once it returns a status.
 */
#include "support/process.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace qc::test {

Process::Process(const std::vector<std::string>& argv_text, const std::vector<std::string>& env_overrides,
                 ErrorTo error_to) {
  // argv[0] is read below as the program's path and in the error text.
  if (argv_text.empty()) throw std::invalid_argument("no program to run");
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // openpty takes no flags, so close-on-exec is set afterwards; the child still gets err[1],
  // because the descriptor dup2 makes does not inherit FD_CLOEXEC.
  if (error_to == ErrorTo::terminal) {
    if (::openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    ::fcntl(err[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(err[1], F_SETFD, FD_CLOEXEC);
  } else if (::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  // A copy, since posix_spawn wants non-const char* pointers into live strings.
  std::vector<std::string> args = argv_text;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  // Drops every inherited entry whose name, the text before the first '=', matches an override;
  // the overrides are appended after. With PATH=/bin inherited and override PATH=/x, only PATH=/x
  // remains.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& o : env_overrides) replaced = replaced || o.substr(0, o.find('=')) == name;
    if (!replaced) env_text.push_back(entry);
  }
  env_text.insert(env_text.end(), env_overrides.begin(), env_overrides.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A process group of its own, so a signal can reach the program and its
  // children together.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // posix_spawn does no PATH search and returns an error number rather than setting errno.
  const int rc = ::posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("cannot start " + argv_text[0]);
  }
  out_reader_ = std::thread([this, fd = out[0]] { drain(fd, out_); });
  err_reader_ = std::thread([this, fd = err[0]] { drain(fd, err_); });
}

Process::~Process() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    // The wait also joins both readers before the members they write go away.
    wait(60s);
  }
}

void Process::send(int sig) const { ::kill(pid_, sig); }

// A negative pid addresses the process group, whose id is the child's pid after
// POSIX_SPAWN_SETPGROUP with 0.
void Process::send_to_group(int sig) const { ::kill(-pid_, sig); }

bool Process::wait_for_stderr(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The wait also ends once both streams have closed (closed_ == 2); the final search tells a
  // match apart from closed streams or the deadline.
  return changed_.wait_for(lock, limit, [&] {
    return err_.find(text) != std::string::npos || closed_ == 2;
  }) && err_.find(text) != std::string::npos;
}

int Process::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reaped_) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // A child killed by SIGKILL (9) gives 1009.
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
      break;
    }
    // Returns without joining the readers; a later wait or the destructor finishes.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    // New output wakes this early; otherwise it polls every 20 ms.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20ms);
  }
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  return exit_;
}

std::string Process::out() {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string Process::err() {
  std::lock_guard lock(mutex_);
  return err_;
}

void Process::drain(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of file on a pipe.
    if (n <= 0) break;  // a terminal's end reads as EIO
    std::lock_guard lock(mutex_);
    into.append(buf, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  // closed_ counts finished streams, so 2 means both.
  ++closed_;
  changed_.notify_all();
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  Process p(argv, env);
  ProcessResult r;
  // At the default deadline the status is -1, and the destructor kills the child.
  r.status = p.wait();
  r.out = p.out();
  r.err = p.err();
  return r;
}

}  // namespace qc::test
