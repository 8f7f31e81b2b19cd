/*
 * Turns an HTTP date into Unix seconds. A Cursor walks the text from left to right, while
 * month_number and read_time turn its pieces into WallFields. parse_http_date chooses the form
 * from how the text opens. No leading word, or a word and a comma, leads to the day-first forms,
 * and a word without a comma leads to the asctime form. The fields are checked by
 * valid_wall_fields and converted by make_wall_time only once the whole text is used.
 */
#include "download/http_date.h"

#include <strings.h>

#include <array>

#include "base/wall_time.h"

namespace qc {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t'; }

// A cursor over the text; every read either takes what it asks for or
// leaves the cursor where it was and says no.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }

  bool take(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // One or more spaces or tabs.
  bool spaces() {
    const std::size_t start = pos_;
    while (!at_end() && is_space(text_[pos_])) ++pos_;
    // True only when at least one blank was taken, so callers can require a separator.
    return pos_ > start;
  }
  void skip_spaces() { spaces(); }
  // A number of `min` to `max` digits.
  std::optional<int> number(std::size_t min, std::size_t max) {
    std::size_t n = 0;
    int value = 0;
    while (n < max && pos_ + n < text_.size() && is_digit(text_[pos_ + n])) {
      value = value * 10 + (text_[pos_ + n] - '0');
      ++n;
    }
    // A digit right after the widest allowed run fails the read, so number(2, 2) on "123" gives
    // nothing rather than 12. The callers' widths of at most four digits keep value far from
    // overflow.
    if (n < min || (pos_ + n < text_.size() && is_digit(text_[pos_ + n]))) return std::nullopt;
    pos_ += n;
    return value;
  }
  std::string_view word() {
    const std::size_t start = pos_;
    while (!at_end() && is_letter(text_[pos_])) ++pos_;
    // Never fails: no letters give an empty view, which callers check.
    return text_.substr(start, pos_ - start);
  }
  // "GMT", "UTC" or "+0000".
  bool zone() {
    const std::string_view rest = text_.substr(pos_);
    for (const std::string_view name : {"GMT", "UTC", "+0000"}) {
      // The length check comes first, so strncasecmp never reads past the text, and "gmt" matches
      // as "GMT".
      if (rest.size() >= name.size() && strncasecmp(rest.data(), name.data(), name.size()) == 0) {
        pos_ += name.size();
        return true;
      }
    }
    return false;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<int> month_number(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (name.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    // A case-blind match of the three letters, where the index plus one is the month, so "nov"
    // gives 11.
    if (strncasecmp(name.data(), kMonths[i].data(), 3) == 0) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

// HH:MM:SS into `f`.
bool read_time(Cursor& in, WallFields& f) {
  const auto h = in.number(2, 2);
  if (!h || !in.take(':')) return false;
  const auto m = in.number(2, 2);
  if (!m || !in.take(':')) return false;
  const auto s = in.number(2, 2);
  if (!s) return false;
  f.hour = *h;
  f.minute = *m;
  f.second = *s == 60 ? 59 : *s;
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  Cursor in(text);
  in.skip_spaces();
  WallFields f;
  const bool weekday = !in.word().empty();
  // Without a leading word no comma is looked for, so "06 Nov 1994 08:49:37 GMT" takes this
  // branch.
  if (!weekday || in.take(',')) {
    // Sun, 06 Nov 1994 08:49:37 GMT  or  Sunday, 06-Nov-94 08:49:37 GMT
    in.skip_spaces();
    const auto day = in.number(1, 2);
    if (!day) return std::nullopt;
    f.day = *day;
    if (in.take('-')) {
      const auto month = month_number(in.word());
      if (!month || !in.take('-')) return std::nullopt;
      const auto year = in.number(2, 2);
      if (!year) return std::nullopt;
      f.month = *month;
      // 94 gives 1994, 69 gives 2069 and 70 gives 1970.
      f.year = *year + (*year < 70 ? 2000 : 1900);
    } else {
      if (!in.spaces()) return std::nullopt;
      const auto month = month_number(in.word());
      if (!month || !in.spaces()) return std::nullopt;
      const auto year = in.number(4, 4);
      if (!year) return std::nullopt;
      f.month = *month;
      f.year = *year;
    }
    if (!in.spaces() || !read_time(in, f) || !in.spaces() || !in.zone()) return std::nullopt;
  } else {
    // Sun Nov  6 08:49:37 1994
    if (!in.spaces()) return std::nullopt;
    const auto month = month_number(in.word());
    if (!month || !in.spaces()) return std::nullopt;
    const auto day = in.number(1, 2);
    // The day may have one digit after several blanks, as asctime pads it: "Nov  6".
    if (!day || !in.spaces() || !read_time(in, f) || !in.spaces()) return std::nullopt;
    const auto year = in.number(4, 4);
    if (!year) return std::nullopt;
    f.month = *month;
    f.day = *day;
    f.year = *year;
  }
  in.skip_spaces();
  // Only blanks may follow the zone or the year, so "GMT x" gives nothing.
  if (!in.at_end() || !valid_wall_fields(f)) return std::nullopt;
  // Without a zone, a wall time is seconds from 1970-01-01 00:00: as the
  // date is in GMT, that is the Unix time.
  return make_wall_time(f);
}

}  // namespace qc
