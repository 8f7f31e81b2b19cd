// Capture times from file names and EXIF texts, and the typed times of a
// window: any bytes give no time or a real one.
#include <cstdint>

#include "fuzz_input.h"
#include "video/capture_time.h"

namespace {

void check_wall(const std::optional<qc::WallTime>& t) {
  if (t) qc::fuzz::check(qc::valid_wall_fields(qc::wall_fields(*t)), "a time that is no real date");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_wall(qc::capture_time_from_name(text));
  if (const auto from_path = qc::capture_time_from_path(text)) check_wall(from_path->when);
  check_wall(qc::parse_exif_date_time(text));
  (void)qc::parse_exif_capture_time(text);
  (void)qc::parse_time_of_day(text);
  (void)qc::parse_time_sources(text);
  const auto comma = text.find(',');
  if (comma != std::string_view::npos)
    (void)qc::parse_filter_window(text.substr(0, comma), text.substr(comma + 1));
  return 0;
}
