// The URL list reader: any text either fails the UTF-8 check or splits into
// lines that are trimmed, not empty, and hold no line break.
#include <cstdint>

#include "download/url_list.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qc::escape_control_bytes(text);
  if (!qc::utf8_error(text).empty()) return 0;
  for (const auto& url : qc::split_url_lines(text)) {
    qc::fuzz::check(!url.empty(), "an empty URL");
    qc::fuzz::check(url.find_first_of("\r\n") == std::string::npos, "a URL holds a line break");
    // Trimmed and whole: read again, a URL is itself alone.
    const auto again = qc::split_url_lines(url);
    qc::fuzz::check(again.size() == 1 && again[0] == url, "a URL is not trimmed");
  }
  return 0;
}
