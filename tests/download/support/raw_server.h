// The test server answering every request with raw bytes a test scripts:
// malformed headers, bodies that trickle, stall or are cut short, things no
// well-behaved HTTP server would send. Connections stay open between
// requests unless a script hangs up, so clients reuse them.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace qc::test {

class RawServer : public HttpServer {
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
  static Step ok(const std::string& body) { return send(sized_head(200, body.size()) + body); }

  explicit RawServer(Route route) {
    raw_route(".*", [route = std::move(route)](const HttpRequest& request, Connection& c) {
      for (const Step& step : route(request.target)) {
        bool open = true;
        switch (step.kind) {
          case Step::Kind::send:
            open = c.write(step.bytes);
            break;
          case Step::Kind::send_forever:
            while (open) open = c.write(step.bytes);
            break;
          case Step::Kind::pause:
            open = c.pause(step.wait);
            break;
          case Step::Kind::hang_up:
            open = false;
            break;
        }
        if (!open) return;
      }
      c.keep_alive();
    });
  }

  int connections() const { return static_cast<int>(HttpServer::connections()); }
  int requests() const { return total_hits(); }
};

}  // namespace qc::test
