/*
 * Reads free-typed integers and prints grouped thousands. read_whole_number trims blanks, takes
 * one optional sign, accepts digits with at most one dot and keeps only the integer part;
 * grouped_digits inserts a comma before every third digit counted from the right.
 */
#include "base/number_text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace qc {
namespace {

// Blanks are the space and the characters from tab through carriage return.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

IntReading read_whole_number(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);

  IntReading r;
  // Set first so that each early refusal carries it; cleared only on success.
  r.error = "invalid number: '" + std::string(text) + "'";
  std::string_view body = t;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const auto dot = body.find('.');
  const std::string_view int_part = body.substr(0, dot);
  const std::string_view frac_part =
      dot == std::string_view::npos ? std::string_view{} : body.substr(dot + 1);
  const bool whole = dot == std::string_view::npos && all_digits(int_part);
  // A lone "." is refused, while ".5" and "7." are taken.
  const bool decimal = dot != std::string_view::npos && (all_digits(int_part) || int_part.empty()) &&
                       (all_digits(frac_part) || frac_part.empty()) &&
                       !(int_part.empty() && frac_part.empty());
  if (!whole && !decimal) {
    return r;
  }
  // An empty integer part, as in ".5", parses as "0".
  const std::string digits(int_part.empty() ? std::string_view("0") : int_part);
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(digits.c_str(), &end, 10);
  if (errno == ERANGE) {
    r.error = "number out of range: '" + std::string(text) + "'";
    return r;
  }
  r.ok = true;
  r.value = negative ? -v : v;
  r.error.clear();
  return r;
}

std::string grouped_digits(long long n) {
  const std::string digits = std::to_string(n);
  const std::size_t sign = n < 0 ? 1 : 0;
  std::string out = digits.substr(0, sign);
  for (std::size_t i = sign; i < digits.size(); ++i) {
    // For -12345: six characters, sign 1, so a comma goes before index 3, giving "-12,345".
    if (i > sign && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace qc
