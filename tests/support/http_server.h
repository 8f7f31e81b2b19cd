// An HTTP/1.1 server on 127.0.0.1 inside the test process, with a route
// table each test fills in.
//
// A route either returns a normal answer (status, headers, body), sent with
// its Content-Length on a connection that stays open for the next request,
// or takes over the raw connection: it writes whatever bytes it likes,
// pauses, and the connection is closed when it returns (unless it called
// keep_alive()). The second kind
// serves the answers a real server should never give (a broken header line,
// a body one byte at a time, a body cut short, a connection that goes
// silent).
//
//   HttpServer server;
//   server.route("/ok/.*", [](const HttpRequest& r) { return HttpResponse::ok("body of " + r.path); });
//   server.raw_route("/cut.jpg", cut(200, 100000, std::string(10000, 'x')));
//   server.raw_route("/slow.jpg", trickle(sized_head(200, 100), std::string(100, 'x'), 3s));
//   server.raw_route("/odd.jpg", [](const HttpRequest&, Connection& c) {
//     c.write("HTTP/1.1 200 OK\r\n X: y\r\n\r\n");
//   });
//   fetch(server.url("/ok/a.jpg"));
//
// Patterns are whole-path regular expressions, tried in the order they were
// added; their groups land in HttpRequest::matches. Paths are percent-decoded.
// Unrouted paths get a 404. Every request is counted by path.
//
// Handlers run on the connection's own thread. Whatever they use must
// outlive the server: declare it before the server, or call stop() first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qc::test {

using namespace std::chrono_literals;

struct HttpRequest {
  std::string method;
  std::string target;                          // as sent, query included
  std::string path;                            // percent-decoded, without the query
  std::vector<std::string> matches;            // the route pattern's groups
  std::map<std::string, std::string> headers;  // names in lower case
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;

  static HttpResponse ok(std::string body, std::string content_type = "image/jpeg");
  static HttpResponse with_status(int status, std::string body = "");
  static HttpResponse redirect(std::string location, int status = 302);
};

// The raw socket of one request, for routes that write their own bytes.
class Connection {
 public:
  // False once the client has gone or the server is stopping.
  bool write(std::string_view bytes);
  // Waits, cut short (false) when the client goes or the server stops.
  bool pause(std::chrono::milliseconds how_long);
  // Waits until `ready` holds (true), the client goes or the server stops.
  // `ready` is polled, so it must be safe to call from this thread.
  bool wait_until(const std::function<bool()>& ready,
                  std::chrono::milliseconds limit = std::chrono::hours(1));
  // Reads the next request on this connection once the handler returns,
  // instead of closing it: for raw answers that a client may follow with
  // another request on the same connection.
  void keep_alive() { keep_alive_ = true; }

 private:
  friend class HttpServer;
  Connection(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
  // Polls the socket for `events` and the stop signal; 1 ready, 0 timeout,
  // -1 client gone or stopping.
  int wait_for(short events, int timeout_ms);
  int fd_;
  int stop_fd_;
  bool keep_alive_ = false;
};

// `t` as an HTTP date ("Sun, 13 Dec 2026 08:00:00 GMT"), as in Last-Modified.
std::string http_date(std::time_t t);

using Handler = std::function<HttpResponse(const HttpRequest&)>;
using RawHandler = std::function<void(const HttpRequest&, Connection&)>;

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  HttpServer& route(const std::string& pattern, Handler handler);
  HttpServer& raw_route(const std::string& pattern, RawHandler handler);

  std::string url(const std::string& path) const;
  int port() const { return port_; }

  // Requests seen for `path` (decoded), and in all.
  int hits(const std::string& path) const;
  int total_hits() const;
  // Connections accepted so far.
  std::size_t connections() const { return accepted_.load(); }

  // Wakes every waiting handler, closes every connection and joins their
  // threads. Called by the destructor; idempotent.
  void stop();

 private:
  struct Route {
    std::regex pattern;
    Handler handler;
    RawHandler raw;
  };
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void accept_loop();
  void serve(int fd);
  std::shared_ptr<const Route> find(HttpRequest& request) const;
  void reap_finished();

  int listen_fd_ = -1;
  int stop_fd_ = -1;  // an eventfd that becomes readable once, at stop()
  int port_ = 0;
  std::atomic<bool> stopped_{false};
  std::atomic<std::size_t> accepted_{0};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const Route>> routes_;
  std::map<std::string, int> hits_;
  std::list<Worker> workers_;  // touched by the accepting thread, then by stop()
};

// The status line and headers of an answer, blank line included.
std::string http_head(int status, const HttpHeaders& headers = {});
// A head announcing `content_length` body bytes. (Not an overload of
// http_head: `http_head(200, {})` would pick the length.)
std::string sized_head(int status, std::size_t content_length, const HttpHeaders& more = {});

// Ready raw answers.
// Writes `bytes`, then closes.
RawHandler send_raw(std::string bytes);
// A head announcing `announced` body bytes, only `body` of them, then a close.
RawHandler cut(int status, std::size_t announced, std::string body);
// Writes `head`, then `body` one byte every `every`, then closes.
RawHandler trickle(std::string head, std::string body, std::chrono::milliseconds every);
// Writes `head`, then `piece` every `every` until the client leaves.
RawHandler endless(std::string head, std::string piece, std::chrono::milliseconds every);

// An answer held back until the test lets it through. A handler calls
// pass(); the test waits for handlers to arrive and opens the gate.
class Gate {
 public:
  // Counts the arrival, then waits for open(); false when the client left
  // or the server stopped first.
  bool pass(Connection& connection);
  // True once `count` handlers have arrived, false at the deadline.
  bool wait_for_arrivals(int count, std::chrono::milliseconds limit = 60s);
  int arrivals() const;
  void open();

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  int arrivals_ = 0;
  bool open_ = false;
};

}  // namespace qc::test
