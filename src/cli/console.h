// Standard error as the command line's log panel: time-stamped log lines,
// and on a terminal a progress bar kept on the last line beneath them.
// Used from the dispatcher thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qc::cli {

class Console {
 public:
  // `fd` is written with write(2); the bar is drawn only when `terminal`.
  Console(int fd, bool terminal);

  // One finished line ("[HH:MM:SS] text\n"), written above the bar.
  void log_line(const std::string& line);

  // A new bar for `total` items, none done yet; the rate and time left
  // count from now.
  void start_progress(std::int64_t total);
  // `done` of the total; `detail` (the counters as the user reads them)
  // follows the bar.
  void update_progress(std::int64_t done, const std::string& detail);
  // Removes the bar, leaving only log lines behind.
  void clear_progress();

 private:
  void draw(bool force);
  void erase();
  void write_text(const std::string& s);

  int fd_;
  bool terminal_;
  bool shown_ = false;
  bool active_ = false;
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
  std::string detail_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_draw_;
};

// The bar's line for a terminal `columns` wide: bar, detail, rate and time
// left, cut to fit. `elapsed_s` is the time since the bar started
// and `counted` the items finished in it.
std::string progress_line(std::int64_t done, std::int64_t total, const std::string& detail, double elapsed_s,
                          std::int64_t counted, int columns);

// Columns a text takes on a terminal (East Asian wide characters count two).
int display_width(const std::string& utf8);

}  // namespace qc::cli
