// URL templates: any text, with or without a time sequence, either parses
// or throws UrlTemplateError; what it stands for is made without reading
// out of bounds, each URL is one line, and the walk and the index agree.
#include <cstdint>

#include "download/url_template.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qc::fuzz::Input in(data, size);
  std::optional<qc::TimeSequence> times;
  if (in.byte() & 1) {
    // A sequence from 1970 to 9999 with any step, kept in range so that
    // the numbers are dates; the template checks the rest.
    constexpr qc::WallTime kSpan = 253402300799;  // 9999-12-31 23:59:59
    const qc::WallTime from = static_cast<qc::WallTime>(static_cast<std::uint64_t>(in.number()) % kSpan);
    const qc::WallTime to = static_cast<qc::WallTime>(static_cast<std::uint64_t>(in.number()) % kSpan);
    times = qc::TimeSequence{from, to, in.number() % 1000000};
  }
  try {
    const qc::UrlTemplate tpl(in.rest(), times);
    std::uint64_t index = 0;
    tpl.for_each([&](const std::string& url) {
      for (const char c : url)
        qc::fuzz::check(c != '\n' && c != '\r' && c != '\0', "a URL holds a line break");
      qc::fuzz::check(tpl.at(index) == url, "at(i) differs from the walk");
      return ++index < 64;
    });
    qc::fuzz::check(index == std::min<std::uint64_t>(tpl.count(), 64), "the walk is shorter than count()");
    if (tpl.count() > 0) (void)tpl.at(tpl.count() - 1);
  } catch (const qc::UrlTemplateError&) {
  }
  (void)qc::parse_wall_time(in.rest());
  (void)qc::parse_time_step(in.rest());
  return 0;
}
