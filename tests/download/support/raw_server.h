// A loopback server that answers each request with the raw bytes a test
// scripts: malformed headers, bodies that trickle, stall or are cut short,
// things no well-behaved HTTP library would send. Connections stay open
// between requests unless a script hangs up, so clients reuse them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qc::test {

class RawServer {
 public:
  struct Step {
    enum class Kind { send, send_forever, pause, hang_up } kind;
    std::string bytes = {};
    std::chrono::milliseconds wait = {};
  };
  using Script = std::vector<Step>;
  // The answer to a request for `path` (the request target as sent).
  using Route = std::function<Script(const std::string& path)>;

  static Step send(std::string bytes) { return {Step::Kind::send, std::move(bytes)}; }
  // Sends `bytes` again and again until the client goes away.
  static Step send_forever(std::string bytes) { return {Step::Kind::send_forever, std::move(bytes)}; }
  static Step pause(std::chrono::milliseconds wait) { return {Step::Kind::pause, {}, wait}; }
  static Step hang_up() { return {Step::Kind::hang_up}; }

  // A plain 200 with a Content-Length.
  static Step ok(const std::string& body) {
    return send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  explicit RawServer(Route route) : route_(std::move(route)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 128) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("raw server: no listening socket");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~RawServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    for (auto& t : connections_) t.join();
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  int connections() const { return accepted_.load(); }
  int requests() const { return requests_.load(); }

 private:
  static bool send_all(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down
      }
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      ++accepted_;
      open_.insert(fd);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string pending;
    char buffer[16384];
    bool open = true;
    while (open) {
      std::size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          open = false;
          break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
      }
      if (!open) break;
      const std::string head = pending.substr(0, end);
      pending.erase(0, end + 4);
      const auto first_space = head.find(' ');
      const auto second_space = head.find(' ', first_space + 1);
      ++requests_;
      for (const Step& step : route_(head.substr(first_space + 1, second_space - first_space - 1))) {
        if (step.kind == Step::Kind::send) {
          open = send_all(fd, step.bytes);
        } else if (step.kind == Step::Kind::send_forever) {
          while (open) open = send_all(fd, step.bytes);
        } else if (step.kind == Step::Kind::pause) {
          std::unique_lock lock(mutex_);
          if (changed_.wait_for(lock, step.wait, [this] { return stopping_; })) open = false;
        } else {
          open = false;
        }
        if (!open) break;
      }
    }
    std::lock_guard lock(mutex_);
    open_.erase(fd);
    ::close(fd);
  }

  Route route_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::set<int> open_;
  std::vector<std::thread> connections_;
  std::atomic<int> accepted_{0};
  std::atomic<int> requests_{0};
};

}  // namespace qc::test
