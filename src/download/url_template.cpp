/*
 * Compiles a URL template into a sequence of Pieces (literal text, time fields, number or letter
 * ranges, lists) and records in globs_ which pieces vary. The constructor does every check up
 * front and throws UrlTemplateError with a column, so expansion itself never fails. count_ is the
 * product of the time count and every glob size, saturated just past kMaxUrls. at() decodes one
 * index as a mixed-radix number, and for_each walks the same order with an odometer; both build
 * each URL by calling append for every piece. The free parsers turn user text into the inputs of a
 * TimeSequence.
 */
#include "download/url_template.h"

#include <charconv>
#include <cstdio>
#include <iterator>

#include "download/url_list.h"

namespace qc {
namespace {

// The column (from 1, in characters) of byte `offset` of `text`.
std::size_t column_of(std::string_view text, std::size_t offset) {
  // Bytes of the form 10xxxxxx are UTF-8 continuation bytes and are not counted, so a multibyte
  // character takes one column: in "é/", byte offset 2 (after C3 A9) is column 2.
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i)
    column += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  return column;
}

std::string at_column(std::string_view text, std::size_t offset) {
  return " at column " + std::to_string(column_of(text, offset));
}

// Every error path ends here by throwing, so nothing after a fail call runs.
[[noreturn]] void fail(const std::string& what) { throw UrlTemplateError(what); }

// a * b, saturated just past `cap`, so that no product overflows.
std::uint64_t capped_product(std::uint64_t a, std::uint64_t b, std::uint64_t cap) {
  // A zero factor gives zero however large the other one is.
  if (a == 0 || b == 0) return 0;
  // Past this bound a * b already exceeds cap, so cap + 1 is returned without multiplying: with
  // cap 100 and b 10, any a above 11 returns 101, and a = 11 multiplies to 110 and returns 101
  // below.
  if (a > (cap + 1) / b + 1) return cap + 1;
  const std::uint64_t p = a * b;
  return p > cap ? cap + 1 : p;
}

bool all_digits(std::string_view s) {
  // An empty side is not a number, so "[-5]" and "[1-5:]" are refused.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_letter(std::string_view s) {
  return s.size() == 1 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
}

std::optional<std::int64_t> to_int(std::string_view s) {
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed; a value out of int64 range sets ec, and the callers report
  // that as a number too large.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

constexpr std::string_view kTimeFields = "YmdHMS";

// How long the value of each time field stays the same, at most: a time
// step shorter than that of the finest field would repeat URLs.
std::int64_t field_span(char field) {
  // The spans are upper bounds (a year of 366 days, a month of 31), so a step at least this long
  // never writes one field value twice in a row.
  switch (field) {
    case 'Y':
      return 366 * kSecondsPerDay;
    case 'm':
      return 31 * kSecondsPerDay;
    case 'd':
      return kSecondsPerDay;
    case 'H':
      return 3600;
    case 'M':
      return 60;
    default:
      return 1;
  }
}

// `value` in decimal, zero-padded on the left to `width` digits (a sign
// comes first); any width, as written in the template.
void append_padded(std::string& out, std::int64_t value, std::size_t width) {
  // 24 bytes hold any int64 in decimal with its sign, so to_chars always fits.
  char digits[24];
  const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), value);
  std::string_view text(digits, static_cast<std::size_t>(end - digits));
  // The sign counts toward the width: -5 with width 3 gives "-05".
  if (!text.empty() && text[0] == '-') {
    out += '-';
    text.remove_prefix(1);
    if (width > 0) --width;
  }
  // The width only pads and never truncates: 12345 with width 2 stays "12345".
  if (width > text.size()) out.append(width - text.size(), '0');
  out.append(text);
}

// Field `field` (one of kTimeFields) of `time`: two digits, the year four.
void append_time_field(std::string& out, char field, const WallFields& time) {
  switch (field) {
    case 'Y':
      append_padded(out, time.year, 4);
      break;
    case 'm':
      append_padded(out, time.month, 2);
      break;
    case 'd':
      append_padded(out, time.day, 2);
      break;
    case 'H':
      append_padded(out, time.hour, 2);
      break;
    case 'M':
      append_padded(out, time.minute, 2);
      break;
    default:
      append_padded(out, time.second, 2);
      break;
  }
}

// A step in the largest unit that divides it: "90s", "10m", "1d".
std::string step_text(std::int64_t seconds) {
  // The largest unit is tried first: 86400 gives "1d", 5400 gives "90m", 90 gives "90s".
  if (seconds % kSecondsPerDay == 0) return std::to_string(seconds / kSecondsPerDay) + "d";
  if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + "h";
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + "m";
  return std::to_string(seconds) + "s";
}

// Whether the text between "[" and "]" is an IPv6 address (a URL's host,
// as in http://[::1]/ or http://user@[fe80::1%25eth0]/): at least two
// colons, no "-", and only the characters of an address and its zone.
// Ranges hold a "-" and at most one colon, so the two never meet.
bool is_ipv6_literal(std::string_view body) {
  std::size_t colons = 0;
  for (const char c : body) {
    if (c == ':') {
      ++colons;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                 c == '%' || c == '_' || c == '~')) {
      return false;
    }
  }
  // "[::1]" has two colons and passes; "[1-9:2]" fails at its "-" before the colon count matters.
  return colons >= 2;
}

}  // namespace

std::uint64_t TimeSequence::count() const {
  // A non-positive step or a backwards range has no times.
  if (every <= 0 || to < from) return 0;
  // The count includes both ends and drops a partial last step: from 0 to 3600 every 1800 gives 3,
  // and to 4000 still gives 3.
  return static_cast<std::uint64_t>((to - from) / every) + 1;
}

UrlTemplate::UrlTemplate(std::string_view text, std::optional<TimeSequence> times) : times_(times) {
  std::string literal;
  // Pending literal characters become a single text piece; this runs before each non-text piece is
  // pushed so the pieces keep the template's order.
  const auto flush_literal = [&] {
    if (literal.empty()) return;
    Piece piece;
    piece.text = std::move(literal);
    // The clear puts the moved-from string back into a known empty state before more characters
    // are appended.
    literal.clear();
    pieces_.push_back(std::move(piece));
  };
  std::optional<std::size_t> first_time_field;
  // The finest time field, for the check of the step below.
  std::optional<std::size_t> finest_field;
  // `at` is the position of the "%", its field letter is at at + 1; the first field is kept for
  // the error message, and on a tie in span the earlier field stays the finest.
  const auto note_time_field = [&](std::size_t at) {
    if (!first_time_field) first_time_field = at;
    if (!finest_field || field_span(text[at + 1]) < field_span(text[*finest_field + 1])) finest_field = at;
  };
  // A "%" at `i`: checks its field and returns it ('%' for a literal %).
  const auto percent_field = [&](std::size_t i) {
    // A "%" as the last character has no field letter after it.
    if (i + 1 >= text.size())
      fail("'%'" + at_column(text, i) + " ends the template: write %% for a literal %");
    const char field = text[i + 1];
    if (field != '%' && kTimeFields.find(field) == std::string_view::npos) {
      // Percent-escapes of a URL need their "%" doubled here.
      fail("'%" + std::string(1, field) + "'" + at_column(text, i) +
           " is not a time field (%Y %m %d %H %M %S): write %% for a literal %");
    }
    // "%%" is not a time field, so it neither needs nor permits a time range.
    if (field != '%') note_time_field(i);
    return field;
  };

  // A list is UTF-8 text: download refuses a list with any other bytes.
  if (const std::size_t bad = first_invalid_utf8(text); bad != std::string_view::npos) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(text[bad]));
    fail(std::string("byte ") + hex + at_column(text, bad) +
         " is not UTF-8: a URL list holds UTF-8 text only");
  }
  // One URL is one line: a control character would split it or end up in a
  // request line.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Tab and every other byte below 0x20, and DEL, are refused.
    if (byte < 0x20 || byte == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      fail(std::string("control character ") + hex + at_column(text, i) + ": a URL can't hold it");
    }
  }

  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A backslash escapes only these five characters; before anything else, or at the end of the
    // text, it stays a literal backslash.
    if (c == '\\' && i + 1 < text.size() &&
        std::string_view("[]{}\\").find(text[i + 1]) != std::string_view::npos) {
      literal += text[++i];
      continue;
    }
    if (c == '%') {
      // percent_field throws for anything else, so field is "%" or one of kTimeFields here.
      const char field = percent_field(i);
      if (field == '%') {
        literal += '%';
      } else {
        flush_literal();
        Piece piece;
        piece.kind = Piece::Kind::time_field;
        piece.text = std::string(1, field);
        pieces_.push_back(std::move(piece));
      }
      // Skips the field letter already consumed.
      ++i;
      continue;
    }
    if (c == '[') {
      // The search stops at any bracket or brace, so "[1-{" or "[1-[" is reported as never closed:
      // ranges don't nest.
      const auto close = text.find_first_of("[]{}", i + 1);
      if (close == std::string_view::npos || text[close] != ']')
        fail("'['" + at_column(text, i) + " is never closed with ']'");
      const std::string_view body = text.substr(i + 1, close - i - 1);
      // The IPv6 test comes before range parsing, so a bracketed address never reaches the range
      // checks.
      if (is_ipv6_literal(body)) {
        // A host such as [::1], wherever it stands: literal.
        literal.append(text.substr(i, close - i + 1));
        i = close;
        continue;
      }
      const std::string shown = "[" + std::string(body) + "]";
      const std::string where = at_column(text, i);
      // "[0-100:5]" splits into first "0", last "100" and step "5"; with no colon, colon - dash -
      // 1 wraps to a huge length and last runs to the end of the body.
      const auto dash = body.find('-');
      const auto colon = body.find(':');
      const std::string_view first = body.substr(0, dash);
      const std::string_view last =
          dash == std::string_view::npos ? std::string_view() : body.substr(dash + 1, colon - dash - 1);
      const std::string_view step_text =
          colon == std::string_view::npos ? std::string_view("1") : body.substr(colon + 1);
      const bool numbers = all_digits(first) && all_digits(last);
      // Both letters must have the same case, so "[a-Z]" is refused; first[0] is read only after
      // is_letter has confirmed one character.
      const bool letters = is_letter(first) && is_letter(last) && ((first[0] >= 'a') == (last[0] >= 'a'));
      // A colon before the dash, as in "[1:2-3]", is refused, as is a step that is not all digits.
      if (dash == std::string_view::npos || (colon != std::string_view::npos && colon < dash) ||
          (!numbers && !letters) || !all_digits(step_text)) {
        fail("range " + shown + where +
             ": expected [FIRST-LAST] or [FIRST-LAST:STEP] with whole numbers or single letters");
      }
      // step_text is all digits here, so to_int can fail only by overflow.
      const auto step = to_int(step_text);
      if (!step) fail("range " + shown + where + ": the step is too large");
      if (*step == 0) fail("range " + shown + where + ": the step must be at least 1");
      std::int64_t from = 0, to = 0;
      if (numbers) {
        const auto a = to_int(first), b = to_int(last);
        if (!a || !b) fail("range " + shown + where + ": a number is too large");
        from = *a;
        to = *b;
      } else {
        // Letters are kept as character codes and cast back when the piece is appended: "[A-Z:2]"
        // gives A, C, ..., Y.
        from = first[0];
        to = last[0];
      }
      if (to < from)
        fail("backwards range " + shown + where + ": " + std::string(first) + " comes after " +
             std::string(last));
      flush_literal();
      Piece piece;
      piece.kind = numbers ? Piece::Kind::numbers : Piece::Kind::letters;
      piece.text = shown;
      piece.offset = i;
      piece.first = from;
      piece.step = *step;
      // Integer division drops a partial last step: "[0-10:3]" gives 0, 3, 6, 9, size 4; "[A-Z:2]"
      // gives (90 - 65) / 2 + 1 = 13.
      piece.size = static_cast<std::uint64_t>((to - from) / *step) + 1;
      // The width comes from the first number as written: "[0001-0500]" pads to 4, while
      // "[1-0500]" pads to 1, which means no padding.
      piece.width = numbers ? first.size() : 0;
      // pieces_.size() before the push is the index this piece is about to take.
      globs_.push_back(pieces_.size());
      pieces_.push_back(std::move(piece));
      i = close;
      continue;
    }
    if (c == '{') {
      // Items end at "," and the list at "}"; a backslash takes the next
      // character as it is; "%" fields work as outside. Each item is kept
      // with its time fields as "%X" and a literal "%" as "%%".
      flush_literal();
      Piece piece;
      piece.kind = Piece::Kind::list;
      piece.offset = i;
      std::string item;
      std::size_t j = i + 1;
      for (;; ++j) {
        if (j >= text.size()) fail("'{'" + at_column(text, i) + " is never closed with '}'");
        const char d = text[j];
        if (d == '}') break;
        // Empty items are kept: "{a,}" yields "a" and "".
        if (d == ',') {
          piece.values.push_back(std::move(item));
          item.clear();
        } else if (d == '{' || d == '[') {
          fail("'" + std::string(1, d) + "'" + at_column(text, j) + " inside the list at column " +
               std::to_string(column_of(text, i)) + ": lists and ranges don't nest (write \\" +
               std::string(1, d) + " for the character itself)");
        } else if (d == ']') {
          fail("']'" + at_column(text, j) + " inside the list at column " +
               std::to_string(column_of(text, i)) + " (write \\] for the character itself)");
        } else if (d == '\\' && j + 1 < text.size()) {
          // An escaped "%" is doubled so that append reads it as a literal percent and not as a
          // field.
          const char e = text[++j];
          item += e;
          if (e == '%') item += '%';
        } else if (d == '%') {
          // The item stores "%X" for a field or "%%" for a literal, which append later tells
          // apart; ++j skips the field letter.
          item += '%';
          item += percent_field(j);
          ++j;
        } else {
          item += d;
        }
      }
      // The item after the last comma is pushed here, so "{}" is one empty item of size 1.
      piece.values.push_back(std::move(item));
      // The list text as written is kept for the too-many-URLs message.
      piece.text = std::string(text.substr(i, j - i + 1));
      piece.size = piece.values.size();
      globs_.push_back(pieces_.size());
      pieces_.push_back(std::move(piece));
      i = j;
      continue;
    }
    // A closer reaching this point was not consumed by an opener, since ranges and lists skip past
    // their own closers.
    if (c == ']' || c == '}') {
      fail("'" + std::string(1, c) + "'" + at_column(text, i) + " has no '" + (c == ']' ? "[" : "{") +
           "' before it (write \\" + std::string(1, c) + " for the character itself)");
    }
    literal += c;
  }
  flush_literal();

  // Time fields need a time range and a time range needs time fields; both mismatches are refused.
  if (first_time_field && !times_) {
    fail("time field '%" + std::string(1, text[*first_time_field + 1]) + "'" +
         at_column(text, *first_time_field) + " needs a time range (from, to and every)");
  }
  if (times_) {
    if (!first_time_field)
      fail("a time range was given but the template has no time field (%Y %m %d %H %M %S)");
    if (times_->every <= 0) fail("the time step must be at least 1 second");
    if (times_->to < times_->from) {
      fail("the time range ends (" + format_wall_minutes(times_->to) + ") before it starts (" +
           format_wall_minutes(times_->from) + ")");
    }
    // A step finer than the finest field would write each URL several
    // times over (%Y%m%d every minute: 1440 copies of each day's URL).
    const char finest = text[*finest_field + 1];
    // A single time can't repeat a URL, so any step passes when count() is 1.
    if (times_->count() > 1 && times_->every < field_span(finest)) {
      const std::string field = "'%" + std::string(1, finest) + "'" + at_column(text, *finest_field);
      // Month and year spans vary with the calendar, so no step is accepted below them; only a
      // range or a finer field avoids repeats.
      if (finest == 'm' || finest == 'Y') {
        fail("the finest time field " + field + " changes once a " + (finest == 'm' ? "month" : "year") +
             " and no fixed step follows the calendar: URLs would repeat; write " +
             (finest == 'm' ? "the months as a range ([01-12])" : "the years as a range ([2020-2026])") +
             " or add a finer field (%d %H %M %S)");
      }
      fail("the time step " + step_text(times_->every) + " is finer than the finest time field " + field +
           ": a URL would be written up to " +
           std::to_string((field_span(finest) + times_->every - 1) / times_->every) +
           " times; use a step of at least " + step_text(field_span(finest)) +
           " or add a finer field (%H %M %S)");
    }
  }

  count_ = times_ ? times_->count() : 1;
  // Once the product passes kMaxUrls it stays at kMaxUrls + 1, since every later glob size is at
  // least 1.
  for (const std::size_t g : globs_) count_ = capped_product(count_, pieces_[g].size, kMaxUrls);
  if (count_ > kMaxUrls) {
    // Name every factor with its place, so the user sees which to narrow.
    std::string detail;
    if (times_) detail = std::to_string(times_->count()) + " times";
    for (const std::size_t g : globs_) {
      const Piece& piece = pieces_[g];
      if (!detail.empty()) detail += " x ";
      detail += std::to_string(piece.size) + " from " + piece.text + at_column(text, piece.offset);
    }
    fail("the template stands for more than " + std::to_string(kMaxUrls) + " URLs (" + detail + ")");
  }
}

// Writes one piece for the value index `value`; the index is used only by ranges and lists.
void UrlTemplate::append(std::string& out, const Piece& piece, std::uint64_t value,
                         const WallFields& time) const {
  switch (piece.kind) {
    case Piece::Kind::text:
      out += piece.text;
      break;
    case Piece::Kind::time_field:
      append_time_field(out, piece.text[0], time);
      break;
    case Piece::Kind::numbers:
      // value is below size, so first + value * step stays between first and the range's end.
      append_padded(out, piece.first + static_cast<std::int64_t>(value) * piece.step, piece.width);
      break;
    case Piece::Kind::letters:
      out += static_cast<char>(piece.first + static_cast<std::int64_t>(value) * piece.step);
      break;
    case Piece::Kind::list: {
      // value is below values.size(), as both at and for_each keep each digit below the piece's
      // size.
      const std::string& item = piece.values[value];
      for (std::size_t i = 0; i < item.size(); ++i) {
        if (item[i] != '%') {
          out += item[i];
        } else if (item[++i] == '%') {
          out += '%';
        } else {
          append_time_field(out, item[i], time);
        }
      }
      break;
    }
  }
}

std::string UrlTemplate::at(std::uint64_t index) const {
  // Past the end throws std::out_of_range, unlike template errors.
  if (index >= count_) throw std::out_of_range("URL index past the end of the template's list");
  // Mixed radix, the last glob the lowest digit and the time the highest.
  std::vector<std::uint64_t> digits(pieces_.size(), 0);
  // With glob sizes 3 then 4, index 7 gives the last glob 7 % 4 = 3 and leaves 1, the first glob 1
  // % 3 = 1 and leaves 0, which is the time index; non-glob pieces keep digit 0 and ignore it.
  for (auto g = globs_.rbegin(); g != globs_.rend(); ++g) {
    const std::uint64_t size = pieces_[*g].size;
    digits[*g] = index % size;
    index /= size;
  }
  const WallFields time =
      times_ ? wall_fields(times_->from + static_cast<WallTime>(index) * times_->every) : WallFields{};
  std::string out;
  for (std::size_t p = 0; p < pieces_.size(); ++p) append(out, pieces_[p], digits[p], time);
  return out;
}

void UrlTemplate::for_each(const std::function<bool(const std::string&)>& emit) const {
  const std::uint64_t time_count = times_ ? times_->count() : 1;
  std::vector<std::uint64_t> digits(pieces_.size(), 0);
  std::string out;
  // Times form the outer loop and the globs an odometer inside it, the same order that at()
  // decodes.
  for (std::uint64_t t = 0; t < time_count; ++t) {
    const WallFields time =
        times_ ? wall_fields(times_->from + static_cast<WallTime>(t) * times_->every) : WallFields{};
    for (;;) {
      out.clear();
      for (std::size_t p = 0; p < pieces_.size(); ++p) append(out, pieces_[p], digits[p], time);
      // A false return ends the walk at once, with no more URLs built.
      if (!emit(out)) return;
      // The odometer: the last glob turns fastest.
      auto g = globs_.rbegin();
      for (; g != globs_.rend(); ++g) {
        if (++digits[*g] < pieces_[*g].size) break;
        digits[*g] = 0;
      }
      // All globs rolled back to 0, or there are none, so this time is done and the next time
      // starts from all-zero digits.
      if (g == globs_.rend()) break;
    }
  }
}

std::optional<WallTime> parse_wall_time(std::string_view text) {
  // YYYY-MM-DD HH:MM[:SS]
  if (text.size() != 16 && text.size() != 19) return std::nullopt;
  const auto number = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    const std::string_view digits = text.substr(at, n);
    if (!all_digits(digits)) return std::nullopt;
    // The text is at most four digits here, so to_int succeeds and the value fits in an int.
    return static_cast<int>(*to_int(digits));
  };
  if (text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') || text[13] != ':')
    return std::nullopt;
  if (text.size() == 19 && text[16] != ':') return std::nullopt;
  const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2);
  const auto s = text.size() == 19 ? number(17, 2) : std::optional<int>(0);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  const WallFields fields{*y, *mo, *d, *h, *mi, *s};
  // valid_wall_fields decides whether the numbers form a real date and time.
  if (!valid_wall_fields(fields)) return std::nullopt;
  return make_wall_time(fields);
}

std::optional<std::int64_t> parse_time_step(std::string_view text) {
  // At least one digit and a unit letter are needed.
  if (text.size() < 2) return std::nullopt;
  const std::string_view digits = text.substr(0, text.size() - 1);
  // With at most 9 digits, even n * kSecondsPerDay stays far inside int64.
  if (!all_digits(digits) || digits.size() > 9) return std::nullopt;
  const std::int64_t n = *to_int(digits);
  // "0s" and the like are refused, as a step must be positive.
  if (n <= 0) return std::nullopt;
  switch (text.back()) {
    case 's':
      return n;
    case 'm':
      return n * 60;
    case 'h':
      return n * 3600;
    case 'd':
      return n * kSecondsPerDay;
    default:
      return std::nullopt;
  }
}

}  // namespace qc
