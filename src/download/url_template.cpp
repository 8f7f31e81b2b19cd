#include "download/url_template.h"

#include <charconv>
#include <cstdio>

namespace qc {
namespace {

// The column (from 1, in characters) of byte `offset` of `text`.
std::size_t column_of(std::string_view text, std::size_t offset) {
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i)
    column += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  return column;
}

std::string at_column(std::string_view text, std::size_t offset) {
  return " at column " + std::to_string(column_of(text, offset));
}

[[noreturn]] void fail(const std::string& what) { throw UrlTemplateError(what); }

// a * b, saturated just past `cap`, so that no product overflows.
std::uint64_t capped_product(std::uint64_t a, std::uint64_t b, std::uint64_t cap) {
  if (a == 0 || b == 0) return 0;
  if (a > (cap + 1) / b + 1) return cap + 1;
  const std::uint64_t p = a * b;
  return p > cap ? cap + 1 : p;
}

bool all_digits(std::string_view s) {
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
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

constexpr std::string_view kTimeFields = "YmdHMS";

// Two digits each; the year four.
void append_padded(std::string& out, std::int64_t value, int width) {
  char digits[32];
  const int n = std::snprintf(digits, sizeof digits, "%0*lld", width, static_cast<long long>(value));
  out.append(digits, static_cast<std::size_t>(n));
}

}  // namespace

std::uint64_t TimeSequence::count() const {
  if (every <= 0 || to < from) return 0;
  return static_cast<std::uint64_t>((to - from) / every) + 1;
}

UrlTemplate::UrlTemplate(std::string_view text, std::optional<TimeSequence> times) : times_(times) {
  std::string literal;
  const auto flush_literal = [&] {
    if (literal.empty()) return;
    Piece piece;
    piece.text = std::move(literal);
    literal.clear();
    pieces_.push_back(std::move(piece));
  };
  std::optional<std::size_t> first_time_field;

  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() &&
        std::string_view("[]{}\\").find(text[i + 1]) != std::string_view::npos) {
      literal += text[++i];
      continue;
    }
    if (c == '%') {
      if (i + 1 >= text.size())
        fail("'%'" + at_column(text, i) + " ends the template: write %% for a literal %");
      const char field = text[i + 1];
      if (field == '%') {
        literal += '%';
      } else if (kTimeFields.find(field) != std::string_view::npos) {
        flush_literal();
        Piece piece;
        piece.kind = Piece::Kind::time_field;
        piece.text = std::string(1, field);
        pieces_.push_back(std::move(piece));
        if (!first_time_field) first_time_field = i;
      } else {
        // Percent-escapes of a URL need their "%" doubled here.
        fail("'%" + std::string(1, field) + "'" + at_column(text, i) +
             " is not a time field (%Y %m %d %H %M %S): write %% for a literal %");
      }
      ++i;
      continue;
    }
    if (c == '[' && i >= 2 && text.substr(i - 2, 2) == "//") {
      // An IPv6 host: literal up to its "]".
      const auto close = text.find(']', i);
      if (close == std::string_view::npos) fail("'['" + at_column(text, i) + " is never closed with ']'");
      literal.append(text.substr(i, close - i + 1));
      i = close;
      continue;
    }
    if (c == '[') {
      const auto close = text.find_first_of("[]{}", i + 1);
      if (close == std::string_view::npos || text[close] != ']')
        fail("'['" + at_column(text, i) + " is never closed with ']'");
      const std::string_view body = text.substr(i + 1, close - i - 1);
      const std::string shown = "[" + std::string(body) + "]";
      const std::string where = at_column(text, i);
      const auto dash = body.find('-');
      const auto colon = body.find(':');
      const std::string_view first = body.substr(0, dash);
      const std::string_view last =
          dash == std::string_view::npos ? std::string_view() : body.substr(dash + 1, colon - dash - 1);
      const std::string_view step_text =
          colon == std::string_view::npos ? std::string_view("1") : body.substr(colon + 1);
      const bool numbers = all_digits(first) && all_digits(last);
      const bool letters = is_letter(first) && is_letter(last) && ((first[0] >= 'a') == (last[0] >= 'a'));
      if (dash == std::string_view::npos || (colon != std::string_view::npos && colon < dash) ||
          (!numbers && !letters) || !all_digits(step_text)) {
        fail("range " + shown + where +
             ": expected [FIRST-LAST] or [FIRST-LAST:STEP] with whole numbers or single letters");
      }
      const auto step = to_int(step_text);
      if (!step || *step == 0) fail("range " + shown + where + ": the step must be at least 1");
      std::int64_t from = 0, to = 0;
      if (numbers) {
        const auto a = to_int(first), b = to_int(last);
        if (!a || !b) fail("range " + shown + where + ": a number is too large");
        from = *a;
        to = *b;
      } else {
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
      piece.size = static_cast<std::uint64_t>((to - from) / *step) + 1;
      piece.width = numbers ? static_cast<int>(first.size()) : 0;
      globs_.push_back(pieces_.size());
      pieces_.push_back(std::move(piece));
      i = close;
      continue;
    }
    if (c == '{') {
      const auto close = text.find_first_of("[]{}", i + 1);
      if (close == std::string_view::npos || text[close] != '}')
        fail("'{'" + at_column(text, i) + " is never closed with '}'");
      const std::string_view body = text.substr(i + 1, close - i - 1);
      flush_literal();
      Piece piece;
      piece.kind = Piece::Kind::list;
      piece.text = "{" + std::string(body) + "}";
      piece.offset = i;
      for (std::size_t start = 0;;) {
        const auto comma = body.find(',', start);
        piece.values.emplace_back(body.substr(start, comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
      piece.size = piece.values.size();
      globs_.push_back(pieces_.size());
      pieces_.push_back(std::move(piece));
      i = close;
      continue;
    }
    if (c == ']' || c == '}') {
      fail("'" + std::string(1, c) + "'" + at_column(text, i) + " has no '" + (c == ']' ? "[" : "{") +
           "' before it (write \\" + std::string(1, c) + " for the character itself)");
    }
    literal += c;
  }
  flush_literal();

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
  }

  count_ = times_ ? times_->count() : 1;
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

void UrlTemplate::append(std::string& out, const Piece& piece, std::uint64_t value,
                         const WallFields& time) const {
  switch (piece.kind) {
    case Piece::Kind::text:
      out += piece.text;
      break;
    case Piece::Kind::time_field:
      switch (piece.text[0]) {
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
      break;
    case Piece::Kind::numbers:
      append_padded(out, piece.first + static_cast<std::int64_t>(value) * piece.step, piece.width);
      break;
    case Piece::Kind::letters:
      out += static_cast<char>(piece.first + static_cast<std::int64_t>(value) * piece.step);
      break;
    case Piece::Kind::list:
      out += piece.values[value];
      break;
  }
}

std::string UrlTemplate::at(std::uint64_t index) const {
  if (index >= count_) throw std::out_of_range("URL index past the end of the template's list");
  // Mixed radix, the last glob the lowest digit and the time the highest.
  std::vector<std::uint64_t> digits(pieces_.size(), 0);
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
  for (std::uint64_t t = 0; t < time_count; ++t) {
    const WallFields time =
        times_ ? wall_fields(times_->from + static_cast<WallTime>(t) * times_->every) : WallFields{};
    for (;;) {
      out.clear();
      for (std::size_t p = 0; p < pieces_.size(); ++p) append(out, pieces_[p], digits[p], time);
      if (!emit(out)) return;
      // The odometer: the last glob turns fastest.
      auto g = globs_.rbegin();
      for (; g != globs_.rend(); ++g) {
        if (++digits[*g] < pieces_[*g].size) break;
        digits[*g] = 0;
      }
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
    return static_cast<int>(*to_int(digits));
  };
  if (text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') || text[13] != ':')
    return std::nullopt;
  if (text.size() == 19 && text[16] != ':') return std::nullopt;
  const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2);
  const auto s = text.size() == 19 ? number(17, 2) : std::optional<int>(0);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  const WallFields fields{*y, *mo, *d, *h, *mi, *s};
  if (!valid_wall_fields(fields)) return std::nullopt;
  return make_wall_time(fields);
}

std::optional<std::int64_t> parse_time_step(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  const std::string_view digits = text.substr(0, text.size() - 1);
  if (!all_digits(digits) || digits.size() > 9) return std::nullopt;
  const std::int64_t n = *to_int(digits);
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
