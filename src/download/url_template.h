// URL templates: one line that stands for a list of URLs, for archives laid
// out by time or by number.
//
//   %Y %m %d %H %M %S   the year (4 digits), month, day, hour, minute and
//                       second (2 digits) of each time of a time sequence
//   %%                  a literal "%"
//   [0001-0500]         the numbers 1 to 500, zero-padded to the width of
//                       the first number as written (any width)
//   [0-100:5]           0, 5, ..., 100: a step after the colon
//   [a-z] [A-Z:2]       letters, with an optional step
//   {east,west}         each text of the list in turn; inside a list a
//                       backslash takes the next character as it is (\,
//                       \}) and "%" fields work as outside
//   \[ \] \{ \} \\      the character itself
//
// Several of these multiply out as curl's URL globbing does: the ranges and
// lists from left to right, the last varying fastest, and no nesting. The
// time sequence varies slowest of all, so that a list comes out in time
// order with every camera, number or variant of one time together. Brackets
// around an IPv6 address (two colons or more, no "-": http://[::1]/,
// http://user@[fe80::1]/) are taken literally, wherever they stand. A
// control character anywhere is refused: one URL is one line. A time step
// finer than the finest time field is refused, as it would repeat URLs.
//
// Times are wall-clock times without a zone (base/wall_time.h): every day
// has 24 hours, so a clock change neither repeats nor skips a URL.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/limits.h"
#include "base/wall_time.h"

namespace qc {

// A template that can't be expanded; what() says what is wrong and where
// (the column, counting characters from 1).
class UrlTemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The times from `from` to `to` inclusive, `every` seconds apart.
struct TimeSequence {
  WallTime from = 0;
  WallTime to = 0;
  std::int64_t every = 0;  // seconds, at least 1

  std::uint64_t count() const;
};

class UrlTemplate {
 public:
  // The most URLs one template may stand for.
  static constexpr std::uint64_t kMaxUrls = limits::kMaxUrlsPerList;

  // Throws UrlTemplateError for a malformed template, a backwards range, a
  // zero step, time fields without `times` (or `times` without time
  // fields), a time sequence that ends before it starts, and a list of more
  // than kMaxUrls URLs.
  explicit UrlTemplate(std::string_view text, std::optional<TimeSequence> times = std::nullopt);

  // The number of URLs, known before any is made.
  std::uint64_t count() const { return count_; }

  // The URL at `index` (0 to count() - 1) of the order described above.
  std::string at(std::uint64_t index) const;

  // Hands each URL in order to `emit`, one at a time (nothing is held but
  // the current URL); stops early when `emit` returns false.
  void for_each(const std::function<bool(const std::string&)>& emit) const;

 private:
  struct Piece {
    enum class Kind { text, time_field, numbers, letters, list };
    Kind kind = Kind::text;
    std::string text;                 // text; time_field: the field letter; else as written
    std::size_t offset = 0;           // ranges and lists: where they start in the template
    std::int64_t first = 0;           // numbers and letters
    std::int64_t step = 1;            //
    std::uint64_t size = 1;           // values of a numbers, letters or list piece
    std::size_t width = 0;            // numbers: the zero-padded width
    std::vector<std::string> values;  // list
  };

  void append(std::string& out, const Piece& piece, std::uint64_t value, const WallFields& time) const;

  std::vector<Piece> pieces_;
  std::vector<std::size_t> globs_;  // indices of the ranges and lists, in order
  std::optional<TimeSequence> times_;
  std::uint64_t count_ = 0;
};

// "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" (a "T" may stand for the
// space), a real date and time; nothing otherwise.
std::optional<WallTime> parse_wall_time(std::string_view text);

// A step such as "30s", "10m", "1h" or "1d" in seconds; nothing when the
// text is not a positive whole number followed by one of those units.
std::optional<std::int64_t> parse_time_step(std::string_view text);

}  // namespace qc
