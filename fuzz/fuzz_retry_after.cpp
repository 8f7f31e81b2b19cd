// Retry-After and HTTP dates: any header value gives no wait or a wait
// within the cap, whatever the clock says.
#include <cstdint>

#include "download/retry_policy.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qc::fuzz::Input in(data, size);
  const auto now = static_cast<std::time_t>(in.number());
  const std::string_view value = in.rest();
  if (const auto wait = qc::parse_retry_after(value, now)) {
    qc::fuzz::check(wait->count() >= 0 && *wait <= qc::kMaxRetryWait, "a wait beyond the cap");
  }
  (void)qc::backoff_delay(static_cast<int>(in.number()), static_cast<double>(size % 1000) / 1000.0);
  return 0;
}
