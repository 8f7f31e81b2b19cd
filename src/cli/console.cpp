/*
 * Draws time-stamped log lines and a one-line progress bar on one descriptor. A log line erases
 * the bar, is written, then forces a redraw beneath it; other redraws are held back to one per
 * interval. `shown_` records whether the bar is on screen, so escape codes are sent only when
 * needed. Widths come from decoding UTF-8 and counting wide characters as two columns. The line is
 * cut to the terminal's width as read by ioctl.
 */
#include "cli/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "base/rate_meter.h"

namespace qc::cli {
namespace {

// Updates closer together than this are skipped unless forced or `done_` has reached `total_`, so
// the final count is still drawn.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Decodes one UTF-8 sequence at `i` (advancing it); a stray byte counts as
// one narrow character.
char32_t next_char(const std::string& s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte alone sets the length: 0xE4 has top four bits 0xE, so len is 3. Continuation
  // bytes are not checked; each gives its low six bits.
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut short by the end of the string counts as one byte, so `i` never passes
  // `s.size()`.
  if (i + len > s.size()) len = 1;
  // Keeps only the lead byte's payload bits: for len 3 the mask is 0xFF >> 4 = 0x0F.
  char32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

// The longest prefix of `s` that takes at most `columns`.
std::string cut_to_width(const std::string& s, int columns) {
  int used = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    // Decodes into `j`, so `i` moves only when the character fits; a wide character that would
    // straddle the last column is dropped whole.
    const int w = is_wide(next_char(s, j)) ? 2 : 1;
    if (used + w > columns) break;
    used += w;
    i = j;
  }
  return s.substr(0, i);
}

int terminal_columns(int fd) {
  winsize ws{};
  // A failed call or a width of 0 falls back to 80 columns.
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

int display_width(const std::string& utf8) {
  int w = 0;
  for (std::size_t i = 0; i < utf8.size();) w += is_wide(next_char(utf8, i)) ? 2 : 1;
  return w;
}

std::string progress_line(std::int64_t done, std::int64_t total, const std::string& detail, double elapsed_s,
                          std::int64_t counted, int columns) {
  constexpr int kBarWidth = 24;
  // A total of 0 or less gives an empty bar; the clamp keeps `done` above `total` from overfilling
  // it.
  const double fraction =
      total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) : 0.0;
  // Truncates: 5 of 12 gives 0.4167 * 24 = 10, so 10 '#' and 14 '-'.
  const int filled = static_cast<int>(fraction * kBarWidth);
  // Appended piece by piece: GCC 12 reports a false -Wrestrict on the
  // equivalent chain of operator+ in optimised builds.
  std::string line = "[";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kBarWidth - filled), '-');
  line += "] ";
  line += detail;
  if (counted > 0 && elapsed_s > 0) {
    const double rate = static_cast<double>(counted) / elapsed_s;
    line += " | " + format_one_decimal(rate) + "/s";
    // Time left is remaining / rate: 30 items in 10 s is 3/s, and 90 left gives 30 s.
    if (done < total) line += " | ETA " + format_duration(static_cast<double>(total - done) / rate);
  }
  // One column short of the width: a line that fills the last column makes
  // some terminals wrap before the carriage return.
  return cut_to_width(line, std::max(columns - 1, 0));
}

Console::Console(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}

void Console::write_text(const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    const ssize_t n = ::write(fd_, s.data() + off, s.size() - off);
    // Interrupted writes are retried and short writes continue from `off`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report to; the job goes on
    off += static_cast<std::size_t>(n);
  }
}

void Console::erase() {
  if (shown_) write_text("\r\033[K");
  shown_ = false;
}

void Console::log_line(const std::string& line) {
  erase();
  write_text(line);
  if (active_) draw(true);
}

void Console::start_progress(std::int64_t total) {
  // Off a terminal `active_` stays false, so `draw` returns at once and only log lines are
  // written.
  active_ = terminal_;
  total_ = total;
  done_ = 0;
  detail_.clear();
  started_ = std::chrono::steady_clock::now();
  draw(true);
}

void Console::update_progress(std::int64_t done, const std::string& detail) {
  done_ = done;
  detail_ = detail;
  draw(false);
}

void Console::clear_progress() {
  erase();
  active_ = false;
}

void Console::draw(bool force) {
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && shown_ && now - last_draw_ < kRedrawEvery && done_ < total_) return;
  last_draw_ = now;
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  // `done_` is passed as `counted`, so the rate is items per second since `start_progress`.
  write_text("\r\033[K" + progress_line(done_, total_, detail_, elapsed, done_, terminal_columns(fd_)));
  shown_ = true;
}

}  // namespace qc::cli
