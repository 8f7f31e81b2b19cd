/*
 * A test HTTP server. One thread accepts loopback connections and starts a worker thread for each.
 * The worker parses request heads, counts hits, finds the first matching route, and either
 * serializes a Handler's response or hands the socket to a RawHandler. An eventfd written once by
 * stop() is polled next to every socket, so accepting, reading, writing and pausing all end when
 * the server stops. Routes and hit counts share one mutex, and workers copy the route list before
 * matching, so routes added later apply to the next request. Gate pairs a mutex-guarded arrival
 * count with a condition variable.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace qc::test {

namespace {

// A request head larger than this is refused; no client of ours sends one.
constexpr std::size_t kMaxRequestHead = 64 * 1024;

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  // For "  a b " first is 2 and the last non-blank is 4, giving "a b".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two hex digits after it; "%4" at the end or "%zz" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      // "%2F" becomes 2*16+15 = 47, a '/', so an encoded slash counts as a separator when routes
      // are matched.
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      // Codes not listed still get a reason phrase, so the status line stays well-formed.
      return "Status";
  }
}

bool has_header(const HttpHeaders& headers, const std::string& name) {
  // Compares against `name` as given, so callers pass it in lower case.
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == name; });
}

std::string serialize(const HttpResponse& response, bool head_only, bool closing) {
  // 1xx, 204 and 304 carry no body, so neither a Content-Length nor the body is sent. A HEAD
  // answer still announces the full length but omits the body.
  const bool bodiless = response.status < 200 || response.status == 204 || response.status == 304;
  HttpHeaders headers = response.headers;
  if (!bodiless && !has_header(headers, "content-length"))
    headers.emplace_back("Content-Length", std::to_string(response.body.size()));
  if (closing) headers.emplace_back("Connection", "close");
  std::string out = http_head(response.status, headers);
  if (!bodiless && !head_only) out += response.body;
  return out;
}

// Splits a request head into the request; false when it is not one.
bool parse_head(const std::string& head, HttpRequest& request, std::string& version) {
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto sp1 = first.find(' ');
  // The target is whatever lies between the first and last spaces, so "GET /a b HTTP/1.1" gives
  // "/a b". A line with a single space fails because both finds land on it.
  const auto sp2 = first.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  request.method = first.substr(0, sp1);
  request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  version = first.substr(sp2 + 1);
  // The query is cut before decoding, so an encoded "%3F" stays part of the path.
  request.path = percent_decode(request.target.substr(0, request.target.find('?')));
  // The head excludes its closing blank line, so the last header ends at npos. Lines without a
  // colon are skipped, and a repeated name keeps its last value.
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  }
  return true;
}

}  // namespace

std::string http_date(std::time_t t) {
  std::tm tm{};
  // gmtime_r gives UTC without sharing static state between worker threads.
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

HttpResponse HttpResponse::ok(std::string body, std::string content_type) {
  return {200, {{"Content-Type", std::move(content_type)}}, std::move(body)};
}

HttpResponse HttpResponse::with_status(int status, std::string body) {
  HttpResponse r{status, {}, std::move(body)};
  // Content-Type is added only when there is a body to describe.
  if (!r.body.empty()) r.headers.emplace_back("Content-Type", "text/plain");
  return r;
}

HttpResponse HttpResponse::redirect(std::string location, int status) {
  return {status, {{"Location", std::move(location)}}, ""};
}

int Connection::wait_for(short events, int timeout_ms) {
  // POLLRDHUP reports a client's half-close even when pause waits for no events at all.
  pollfd fds[2] = {{fd_, static_cast<short>(events | POLLRDHUP), 0}, {stop_fd_, POLLIN, 0}};
  const int n = ::poll(fds, 2, timeout_ms);
  // An interrupted poll counts as a timeout; every caller loops.
  if (n < 0) return errno == EINTR ? 0 : -1;
  // The stop signal is checked before the socket's readiness, so stopping wins.
  if (fds[1].revents != 0) return -1;
  if ((fds[0].revents & events) != 0) return 1;
  if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) != 0) return -1;
  return 0;
}

bool Connection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A client that stops reading must not hold the server past stop().
      if (wait_for(POLLOUT, -1) < 0) return false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// The time left is recomputed on each pass, because wait_for returns 0 early after EINTR.
bool Connection::pause(std::chrono::milliseconds how_long) {
  const auto deadline = std::chrono::steady_clock::now() + how_long;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    if (wait_for(0, static_cast<int>(left.count())) < 0) return false;
  }
}

bool Connection::wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The condition is polled about every 5 ms, while hang-ups and the stop signal end the wait at
    // once.
    if (wait_for(0, 5) < 0) return false;
  }
  return true;
}

HttpServer::HttpServer() {
  // The socket is non-blocking, so accept4 after a poll wake-up cannot hang if the connection has
  // already gone.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listen_fd_ < 0 || stop_fd_ < 0) throw std::runtime_error("test server: no socket");
  const int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0 from zero-initialization, so the kernel picks a free one, which getsockname
  // then reads back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, SOMAXCONN) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    ::close(stop_fd_);
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, once port_ is set and both descriptors are valid.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() {
  // exchange lets only the first call proceed, so the destructor after an explicit stop() does
  // nothing.
  if (stopped_.exchange(true)) return;
  const std::uint64_t one = 1;
  // The eventfd is never read, so it stays readable and every poller, now or later, sees the
  // signal.
  [[maybe_unused]] const auto written = ::write(stop_fd_, &one, sizeof one);
  // The acceptor is joined first because it is the only thread that adds workers.
  acceptor_.join();
  for (auto& worker : workers_) worker.thread.join();
  workers_.clear();
  ::close(listen_fd_);
  ::close(stop_fd_);
}

HttpServer& HttpServer::route(const std::string& pattern, Handler handler) {
  std::lock_guard lock(mutex_);
  // Routes are held through shared_ptr so that a snapshot taken in find stays valid.
  routes_.push_back(std::make_shared<const Route>(Route{std::regex(pattern), std::move(handler), {}}));
  return *this;
}

HttpServer& HttpServer::raw_route(const std::string& pattern, RawHandler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back(std::make_shared<const Route>(Route{std::regex(pattern), {}, std::move(handler)}));
  return *this;
}

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int HttpServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = hits_.find(path);
  return found == hits_.end() ? 0 : found->second;
}

int HttpServer::total_hits() const {
  std::lock_guard lock(mutex_);
  int sum = 0;
  for (const auto& [path, n] : hits_) sum += n;
  return sum;
}

void HttpServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // Counted before the worker starts, so connections() includes the connections still being
    // served.
    ++accepted_;
    // Finished workers are joined on each new connection, so their threads do not pile up.
    reap_finished();
    Worker& worker = workers_.emplace_back();
    // The reference stays valid because std::list never moves its elements; done is set only after
    // serve has closed the socket.
    worker.thread = std::thread([this, fd, &worker] {
      serve(fd);
      worker.done = true;
    });
  }
}

void HttpServer::reap_finished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

std::shared_ptr<const HttpServer::Route> HttpServer::find(HttpRequest& request) const {
  std::vector<std::shared_ptr<const Route>> routes;
  {
    std::lock_guard lock(mutex_);
    // Matching runs on a copy so that slow regexes never hold the mutex.
    routes = routes_;
  }
  for (const auto& r : routes) {
    std::smatch m;
    // regex_match requires the whole path to match; the route added first wins.
    if (std::regex_match(request.path, m, r->pattern)) {
      for (std::size_t i = 1; i < m.size(); ++i) request.matches.push_back(m[i].str());
      return r;
    }
  }
  return nullptr;
}

void HttpServer::serve(int fd) {
  Connection connection(fd, stop_fd_);
  std::string buffer;
  for (;;) {
    std::size_t head_end;
    // Bytes past the blank line stay in the buffer as the start of the next pipelined request.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxRequestHead || connection.wait_for(POLLIN, -1) < 0) {
        ::close(fd);
        return;
      }
      char chunk[16384];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      // EAGAIN can follow a wake-up that had no data, so it just loops.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        ::close(fd);
        return;
      }
      if (n > 0) buffer.append(chunk, static_cast<std::size_t>(n));
    }
    HttpRequest request;
    std::string version;
    const bool parsed = parse_head(buffer.substr(0, head_end), request, version);
    // Removes the head together with its four-byte blank-line terminator.
    buffer.erase(0, head_end + 4);
    if (!parsed) {
      connection.write(serialize(HttpResponse::with_status(400), false, true));
      break;
    }
    // A body, if any, is read and dropped: no route of ours looks at one.
    if (const auto length = request.headers.find("content-length"); length != request.headers.end()) {
      std::size_t want = 0;
      try {
        // A non-numeric length makes std::stoul throw, which is answered with 400 and the
        // connection closed.
        want = std::stoul(length->second);
      } catch (const std::exception&) {
        connection.write(serialize(HttpResponse::with_status(400), false, true));
        break;
      }
      while (buffer.size() < want) {
        // Reading ends early when the client leaves, the server stops or EOF arrives; the erase
        // below then drops whatever did come.
        if (connection.wait_for(POLLIN, -1) < 0) break;
        char chunk[16384];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n == 0) break;
        if (n > 0) buffer.append(chunk, static_cast<std::size_t>(n));
      }
      buffer.erase(0, std::min(want, buffer.size()));
    }
    {
      std::lock_guard lock(mutex_);
      // Counted before route lookup, so requests that get a 404 are counted too.
      ++hits_[request.path];
    }
    const auto found = find(request);
    if (found && found->raw) {
      // Reset for each request, so a raw handler must call keep_alive() every time it wants the
      // connection kept.
      connection.keep_alive_ = false;
      found->raw(request, connection);
      if (connection.keep_alive_) continue;
      break;
    }
    // An absent header reads as "", which keeps HTTP/1.1 open and closes HTTP/1.0.
    const auto connection_header = lower(request.headers["connection"]);
    const bool closing =
        version == "HTTP/1.0" ? connection_header != "keep-alive" : connection_header == "close";
    HttpResponse response;
    try {
      // A handler that throws yields a 500 whose body is the exception's message.
      response = found ? found->handler(request) : HttpResponse::with_status(404, "no route");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "test server: handler for %s threw: %s\n", request.path.c_str(), e.what());
      response = HttpResponse::with_status(500, e.what());
    }
    if (!connection.write(serialize(response, request.method == "HEAD", closing)) || closing) break;
  }
  ::close(fd);
}

std::string http_head(int status, const HttpHeaders& headers) {
  // The status line always says HTTP/1.1, whatever version the request used.
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  return out + "\r\n";
}

std::string sized_head(int status, std::size_t content_length, const HttpHeaders& more) {
  HttpHeaders headers = {{"Content-Length", std::to_string(content_length)}};
  headers.insert(headers.end(), more.begin(), more.end());
  return http_head(status, headers);
}

RawHandler send_raw(std::string bytes) {
  return [bytes = std::move(bytes)](const HttpRequest&, Connection& c) { c.write(bytes); };
}

RawHandler cut(int status, std::size_t announced, std::string body) {
  // cut(200, 100000, 10000 bytes) announces 100000 bytes, writes 10000, then the connection closes
  // because keep_alive() was not called.
  return send_raw(sized_head(status, announced) + body);
}

RawHandler trickle(std::string head, std::string body, std::chrono::milliseconds every) {
  return [head = std::move(head), body = std::move(body), every](const HttpRequest&, Connection& c) {
    if (!c.write(head)) return;
    for (std::size_t i = 0; i < body.size(); ++i) {
      // The pause comes before every byte but the first: a 100-byte body at 3 s intervals takes 99
      // pauses, about 297 s.
      if ((i > 0 && !c.pause(every)) || !c.write(std::string_view(body).substr(i, 1))) return;
    }
  };
}

RawHandler endless(std::string head, std::string piece, std::chrono::milliseconds every) {
  return [head = std::move(head), piece = std::move(piece), every](const HttpRequest&, Connection& c) {
    if (!c.write(head)) return;
    // Ends when a pause or write fails, that is, once the client leaves or the server stops.
    while (c.pause(every) && c.write(piece)) {
    }
  };
}

bool Gate::pass(Connection& connection) {
  {
    std::lock_guard lock(mutex_);
    ++arrivals_;
  }
  // Notified after the lock is released, so the woken waiter does not block on it straight away.
  arrived_.notify_all();
  // open() sends no notification, so each waiting handler sees it within wait_until's 5 ms poll.
  return connection.wait_until([this] {
    std::lock_guard lock(mutex_);
    return open_;
  });
}

bool Gate::wait_for_arrivals(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Arrivals counted before this call already satisfy the predicate, which also filters out
  // spurious wake-ups.
  return arrived_.wait_for(lock, limit, [&] { return arrivals_ >= count; });
}

int Gate::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
}

}  // namespace qc::test
