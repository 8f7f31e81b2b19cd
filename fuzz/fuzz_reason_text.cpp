// A download's failure reason as the log shows it: any text, in either
// language, gives a text and never more than a bounded growth of it.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/catalogue.h"
#include "download/reason_text.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view reason(reinterpret_cast<const char*>(data) + 1, size - 1);
  qc::set_current_lang((data[0] & 1) != 0 ? "zh" : "en");
  const std::string shown = qc::reason_text(reason);
  // Each known shape puts at most a sentence around its parts.
  qc::fuzz::check(shown.size() <= 4 * reason.size() + 1024, "a reason that grew without bound");
  return 0;
}
