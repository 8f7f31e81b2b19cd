// HTTP dates and Retry-After: any header value gives no date or one of the
// years 1 to 9999, and no wait or a wait within the cap, whatever the clock
// says.
#include <cstdint>

#include "download/http_date.h"
#include "download/retry_policy.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qc::fuzz::Input in(data, size);
  const auto now = static_cast<std::time_t>(in.number());
  const std::string_view value = in.rest();
  if (const auto when = qc::parse_http_date(value)) {
    // 0001-01-01 00:00:00 to 9999-12-31 23:59:59 UTC.
    qc::fuzz::check(*when >= -62135596800 && *when <= 253402300799, "a date outside the years 1 to 9999");
  }
  if (const auto wait = qc::parse_retry_after(value, now)) {
    qc::fuzz::check(wait->count() >= 0 && *wait <= qc::kMaxRetryWait, "a wait beyond the cap");
  }
  (void)qc::backoff_delay(static_cast<int>(in.number()), static_cast<double>(size % 1000) / 1000.0);
  return 0;
}
