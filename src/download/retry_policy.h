// When a failed transfer is worth another try, and how long to wait first.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

namespace qc {

// No wait is longer, whatever a server asks for.
inline constexpr std::chrono::seconds kMaxRetryWait{600};

// The statuses that say "later" rather than "never": 408, 425, 429, 500,
// 502, 503 and 504.
bool is_retryable_status(long status);

// The wait a Retry-After header asks for: whole seconds, or an HTTP date
// (as of `now`; a date past gives no wait). Capped at kMaxRetryWait.
// Nothing when the value is neither. Reads any bytes and any `now`.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::time_t now);

// The wait before try number `retry` (1 for the first retry): 1 s, 2 s,
// 4 s... spread by ±25 % with `jitter` in [0, 1) so that URLs failing
// together do not come back together; capped at kMaxRetryWait.
std::chrono::milliseconds backoff_delay(int retry, double jitter);

}  // namespace qc
