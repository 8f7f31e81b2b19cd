/*
 * Decides whether a transfer gets another try and how long to wait, from the status, a Retry-After
 * value (whole seconds or an HTTP date), or exponential backoff with jitter; every wait is capped
 * at kMaxRetryWait.
 */
#include "download/retry_policy.h"

#include <algorithm>
#include <charconv>

#include "download/http_date.h"

namespace qc {

bool is_retryable_status(long status) {
  switch (status) {
    case 408:
    case 425:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::time_t now) {
  const auto first = value.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  // Trims whitespace at both ends, so "  120\r\n" is read as "120".
  value = value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1);
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Digits past any sane wait are just "the longest wait".
    long long seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // Checked before the other parse errors, so digits too long for long long still give the
    // longest wait instead of nothing.
    if (error == std::errc::result_out_of_range || seconds > kMaxRetryWait.count()) return kMaxRetryWait;
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return std::chrono::seconds(seconds);
  }
  const auto when = parse_http_date(value);
  if (!when) return std::nullopt;
  // Compared before subtracting: `now` may be any value.
  if (*when <= now) return std::chrono::seconds(0);
  if (now < *when - kMaxRetryWait.count()) return kMaxRetryWait;
  return std::chrono::seconds(*when - now);
}

std::chrono::milliseconds backoff_delay(int retry, double jitter) {
  // Retry 3 gives 2 doublings, 4000 ms, spread to 3000–5000 ms; at most 20 doublings keep the
  // shift small before the 600 s cap applies.
  const int doublings = retry <= 1 ? 0 : std::min(retry - 1, 20);
  const double base_ms = 1000.0 * static_cast<double>(1LL << doublings);
  const double spread = 0.75 + 0.5 * std::clamp(jitter, 0.0, 1.0);
  const double capped = std::min(base_ms * spread, static_cast<double>(kMaxRetryWait.count()) * 1000.0);
  return std::chrono::milliseconds(static_cast<long long>(capped));
}

}  // namespace qc
