// How worker code reaches the user interface: post_to_ui queues a closure for
// the UI thread, log() stamps a line with the local time and posts it.
// The window, the command-line program and the tests each supply their own
// post and append functions.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace qc {

class UiBridge {
 public:
  using Closure = std::function<void()>;
  using PostFn = std::function<void(Closure)>;
  using AppendFn = std::function<void(const std::string& line)>;

  UiBridge(PostFn post, AppendFn append_log) : post_(std::move(post)), append_(std::move(append_log)) {}

  // Queues `c` for the UI thread and returns at once.
  void post_to_ui(Closure c) const { post_(std::move(c)); }

  // "[HH:MM:SS] message\n", timed now, appended on the UI thread.
  void log(std::string_view message) const {
    auto line = log_line(message, std::time(nullptr));
    auto append = append_;
    post_([append, line = std::move(line)] { append(line); });
  }

  static std::string log_line(std::string_view message, std::time_t when);

 private:
  PostFn post_;
  AppendFn append_;
};

}  // namespace qc
