// An HTTP server on 127.0.0.1 inside the test process, with the faults the
// engine must survive:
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
// Every request is counted by path.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace qc::test {

// Runs an httplib server on a thread of its own; one mutex guards the hit counts, client ports,
// gate state and stopping_, and the one condition variable changed_ wakes gate waiters,
// wait_for_gate callers and pauses alike.
class TestServer {
 public:
  static constexpr std::size_t kBodySize = 5000;

  TestServer() {
    // Each connection holds a pool thread while its handler sits in a pause or a gate, so 64
    // threads let that many held answers coexist before later connections have to queue.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Up to 100,000 requests may share one kept-alive connection, so connections() reflects the
    // client's reconnects and not a server-side limit.
    server_.set_keep_alive_max_count(100000);
    server_.set_keep_alive_timeout(10);  // a loaded machine must not split one connection in two
    // Runs before routing, so requests no route matches are counted too; returning Unhandled lets
    // the normal route still answer.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      ++hits_[req.path];
      // Several requests over one kept-alive connection share a client port and add a single
      // entry.
      client_ports_.insert(req.remote_port);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.Get(R"(/ok/.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(body_for(req.path), "image/jpeg");
    });
    server_.Get("/empty.jpg",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("", "image/jpeg"); });
    server_.Get(R"(/status/(\d+)/.*)", [](const httplib::Request& req, httplib::Response& res) {
      // matches[1] is the digit group, matches[0] the whole path: "/status/404/a.jpg" gives 404.
      res.status = std::stoi(req.matches[1]);
      if (res.status != 304) res.set_content("not the image", "text/plain");
    });
    server_.Get(R"(/redirect/(.*))", [](const httplib::Request& req, httplib::Response& res) {
      // set_redirect answers 302 by default: "/redirect/r.jpg" points to "/ok/r.jpg".
      res.set_redirect("/ok/" + req.matches[1].str());
    });
    server_.Get("/loop.jpg",
                [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop.jpg"); });
    server_.Get("/to-file.jpg", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/hostname");
    });
    server_.Get("/trickle.jpg", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "image/jpeg",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // Called once per byte with the running offset: the first byte
                                 // goes out at once, each later one after a 2 s pause, and a stop
                                 // makes the provider return false, which aborts the answer.
                                 if (offset > 0 && !pause(std::chrono::seconds(2))) return false;
                                 return sink.write("x", 1);
                               });
    });
    server_.Get("/silent.jpg", [this](const httplib::Request&, httplib::Response& res) {
      // The result is ignored: after a stop the answer is still set, with nothing left to wait
      // for.
      pause(std::chrono::seconds(10));
      res.set_content("late", "image/jpeg");
    });
    server_.Get("/drop.jpg", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100000, "image/jpeg",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // The first call writes all 10,000 bytes; the next arrives at
                                 // offset 10,000 and returns false, closing the connection with
                                 // 90,000 of the announced bytes never sent.
                                 if (offset >= 10000) return false;
                                 const std::string part(10000, 'd');
                                 return sink.write(part.data(), part.size());
                               });
    });
    server_.Get(R"(/gate/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      // Copied, because the provider runs after the handler has returned.
      const std::string path = req.path;
      res.set_content_provider(
          20000, "image/jpeg", [this, path](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset == 0) {
              const std::string head(8192, 'g');
              // Offset 0 is the first call: it sends the 8,192-byte head and records the arrival.
              const bool ok = sink.write(head.data(), head.size());
              std::lock_guard lock(mutex_);
              // Counted only after the write returns, so a waiter woken here knows the head has
              // been handed to the sink.
              ++gate_arrivals_[path];
              changed_.notify_all();
              return ok;
            }
            {
              std::unique_lock lock(mutex_);
              // Holds until open_gate names this path or the destructor sets stopping_; a stop
              // returns false so the half-sent answer is dropped.
              changed_.wait(lock, [&] { return open_gates_.contains(path) || stopping_; });
              if (stopping_) return false;
            }
            // After the head the offset is 8,192, so this sends the remaining 11,808 bytes.
            const std::string rest(20000 - offset, 'g');
            return sink.write(rest.data(), rest.size());
          });
    });
    // Picks a free port on loopback; url() builds on it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The loop below waits for is_running, so a request sent right after construction is not
    // refused.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~TestServer() {
    {
      std::lock_guard lock(mutex_);
      // Set before server_.stop() so pauses and gates wake and their providers return false;
      // otherwise the join could wait on handlers blocked for seconds or on a gate never opened.
      stopping_ = true;
      changed_.notify_all();
    }
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

  static std::string body_for(const std::string& path) {
    std::string body;
    while (body.size() < kBodySize) body += path + "#" + std::to_string(body.size()) + ";";
    body.resize(kBodySize);
    return body;
  }

  int hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = hits_.find(path);
    // A path never requested counts 0; keys are the request paths as routing sees them.
    return found == hits_.end() ? 0 : found->second;
  }
  int total_hits() const {
    std::lock_guard lock(mutex_);
    int sum = 0;
    for (const auto& [path, n] : hits_) sum += n;
    return sum;
  }

  // Distinct client ports seen so far: one per connection.
  std::size_t connections() const {
    std::lock_guard lock(mutex_);
    return client_ports_.size();
  }

  // Blocks until the answer for gate `path` has sent its first part.
  void wait_for_gate(const std::string& path) {
    std::unique_lock lock(mutex_);
    // operator[] creates a zero entry for a path not yet seen, so the wait simply goes on until
    // its head is sent.
    changed_.wait(lock, [&] { return gate_arrivals_[path] > 0; });
  }
  void open_gate(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Stays open for good: a gate opened before its request arrives lets that request, and any
    // later one for the path, pass straight through.
    open_gates_.insert(path);
    changed_.notify_all();
  }

 private:
  // Sleeps, cut short when the server stops; false if it was.
  bool pause(std::chrono::seconds how_long) {
    std::unique_lock lock(mutex_);
    // wait_for returns the predicate's value, true when stopping_ was set, so the negation is true
    // only after a full, uninterrupted sleep.
    return !changed_.wait_for(lock, how_long, [this] { return stopping_; });
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> hits_;
  std::set<int> client_ports_;
  std::map<std::string, int> gate_arrivals_;
  std::set<std::string> open_gates_;
  // Only set, never cleared: after it the gates and pauses release at once.
  bool stopping_ = false;
};

}  // namespace qc::test
