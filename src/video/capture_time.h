// The daily capture-time window of a synthesis job: parsing the window texts,
// reading an image's capture time from its EXIF data, and the window test.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qc {

// A time of day to the second, without date or zone.
struct TimeOfDay {
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
  auto operator<=>(const TimeOfDay&) const = default;
};

// "HH:MM:SS", two digits each (08:00 becomes "08:00:00").
std::string format_time_of_day(TimeOfDay t);

struct FilterWindow {
  TimeOfDay start;
  TimeOfDay end;  // earlier than start when the window crosses midnight
};

// Parses the two window texts ("H:M" with one or two ASCII digits each,
// hours 0-23, minutes 0-59, nothing else). Absent when either text is
// malformed: the caller then turns the filter off for the job.
std::optional<FilterWindow> parse_filter_window(std::string_view start_text, std::string_view end_text);

// The time of day in an EXIF DateTimeOriginal text: the piece between the
// first and the second blank, parsed strictly as H:M:S. The date is ignored.
std::optional<TimeOfDay> parse_exif_capture_time(std::string_view value);

// Capture time (EXIF tag 36867, DateTimeOriginal) of a JPEG or PNG image,
// given by path or by its bytes. Absent when the file has no EXIF data, no
// such tag, or an unusable value; never throws.
std::optional<TimeOfDay> get_exif_time(const std::string& path);
std::optional<TimeOfDay> get_exif_time(const unsigned char* data, std::size_t size);

// Both ends inclusive; a start later than the end means the window crosses
// midnight.
bool is_time_in_range(TimeOfDay check_time, TimeOfDay start_time, TimeOfDay end_time);

}  // namespace qc
