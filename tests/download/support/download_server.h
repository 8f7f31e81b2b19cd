// The test server with the answers the download engine must survive:
//   /ok/<rest>           200, body_for("/ok/<rest>") (5,000 bytes)
//   /empty.jpg           200, empty body
//   /status/<code>/<x>   that status (with a small body unless 304)
//   /redirect/<rest>     302 to /ok/<rest>
//   /loop.jpg            302 to itself
//   /to-file.jpg         302 to file:///etc/hostname
//   /trickle.jpg         200, 100 bytes, one every 2 seconds
//   /silent.jpg          accepts the request, answers nothing for 10 seconds
//   /drop.jpg            200 announcing 100,000 bytes, closes after 10,000
//   /gate/<rest>         200, 20,000 bytes: 8,192, then the rest once that path's
//                        gate is open
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "support/http_server.h"

namespace qc::test {

class DownloadServer : public HttpServer {
 public:
  static constexpr std::size_t kBodySize = 5000;
  static constexpr std::size_t kGateBody = 20000;
  static constexpr std::size_t kGateHead = 8192;

  DownloadServer() {
    route("/ok/.*", [](const HttpRequest& r) { return HttpResponse::ok(body_for(r.path)); });
    route("/empty.jpg", [](const HttpRequest&) { return HttpResponse::ok(""); });
    route(R"(/status/(\d+)/.*)", [](const HttpRequest& r) {
      const int status = std::stoi(r.matches[0]);
      return HttpResponse::with_status(status, status == 304 ? "" : "not the image");
    });
    route("/redirect/(.*)",
          [](const HttpRequest& r) { return HttpResponse::redirect("/ok/" + r.matches[0]); });
    route("/loop.jpg", [](const HttpRequest&) { return HttpResponse::redirect("/loop.jpg"); });
    route("/to-file.jpg", [](const HttpRequest&) { return HttpResponse::redirect("file:///etc/hostname"); });
    raw_route("/trickle.jpg", trickle(sized_head(200, 100), std::string(100, 'x'), 2s));
    raw_route("/silent.jpg", [](const HttpRequest&, Connection& c) {
      if (c.pause(10s)) c.write(sized_head(200, 4) + "late");
    });
    raw_route("/drop.jpg", cut(200, 100000, std::string(10000, 'd')));
    raw_route("/gate/.*", [this](const HttpRequest& r, Connection& c) {
      if (c.write(sized_head(200, kGateBody) + std::string(kGateHead, 'g')) && gate(r.path).pass(c))
        c.write(std::string(kGateBody - kGateHead, 'g'));
    });
  }
  // The gates live here, so the handlers must be gone first.
  ~DownloadServer() { stop(); }

  static std::string body_for(const std::string& path) {
    std::string body;
    while (body.size() < kBodySize) body += path + "#" + std::to_string(body.size()) + ";";
    body.resize(kBodySize);
    return body;
  }

  // True once the answer for gate `path` has sent its first part.
  bool wait_for_gate(const std::string& path) { return gate(path).wait_for_arrivals(1); }
  void open_gate(const std::string& path) { gate(path).open(); }

 private:
  Gate& gate(const std::string& path) {
    std::lock_guard lock(gates_mutex_);
    auto& g = gates_[path];
    if (!g) g = std::make_unique<Gate>();
    return *g;
  }

  std::mutex gates_mutex_;
  std::map<std::string, std::unique_ptr<Gate>> gates_;
};

}  // namespace qc::test
