// The daily capture-time window of a synthesis job: parsing the window texts,
// reading an image's capture time from its EXIF data, and the window test.
// Also capture times with their dates, from EXIF, the file name or the file's
// modification time, for ordering, per-day selection and gaps.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/wall_time.h"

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

// Parses a time of day written "H:M" (one or two ASCII digits each, hours
// 0-23, minutes 0-59, nothing else).
std::optional<TimeOfDay> parse_time_of_day(std::string_view text);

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

TimeOfDay time_of_day_of(WallTime t);

// Where an image's capture time may come from.
enum class TimeSource {
  exif,  // EXIF DateTimeOriginal
  name,  // a date and time written in the file name
  file,  // the file's modification time, as local time
};

// A comma list of "exif", "name" and "file" in order of trust, each at most
// once, no blanks ("exif,name"). Absent when malformed.
std::optional<std::vector<TimeSource>> parse_time_sources(std::string_view list);
std::string time_sources_text(const std::vector<TimeSource>& sources);

// The date and time of an EXIF DateTimeOriginal text, "YYYY:MM:DD H:M:S"
// (the time as parse_exif_capture_time reads it); absent unless the date is a
// real one: placeholders of cameras without a set clock ("0000:00:00"), other
// separators ("2026-11-05") and days that do not exist ("2026:02:30") give
// nothing. Takes any bytes.
std::optional<WallTime> parse_exif_date_time(std::string_view value);

// A date and time read from a path.
struct NameTime {
  WallTime when;
  // For a name written in Unix seconds: those seconds, which place the image
  // exactly even where a clock change repeats the wall time.
  std::optional<std::int64_t> unix_seconds;
  bool operator==(const NameTime&) const = default;
};

// The capture time written in a path, tried in this order:
// 1. the first date with a time in the file name, read left to right:
//    "YYYYMMDD" or "YYYY-MM-DD" (also with "_" or "." between the fields),
//    then one of "_", "-", "T", " " or ".", then "HHMMSS", "HHMM",
//    "HH-MM-SS", "HH.MM", ... (one separator throughout); or a run of 14 or
//    12 digits ("YYYYMMDDHHMMSS", "YYYYMMDDHHMM");
// 2. a date from the folders with a time from the file name, as camera
//    servers file their pictures: the parent folder "YYYYMMDD" or
//    "YYYY-MM-DD" (or "_" or "." between the fields), or the last three
//    folders "YYYY/MM/DD"; the file name before its extension nothing but
//    "HHMM", "HHMMSS", "HH-MM" or "HH-MM-SS" (or "_", "." between them);
// 3. a run of exactly 10 digits in the file name, read as Unix seconds and
//    turned into local wall time.
// Each number stands alone between non-digits, so longer digit runs never
// match. Years 1970 to 2099; dates and times must exist. Only "/" separates
// folders. Takes any bytes.
std::optional<NameTime> capture_time_from_path(std::string_view path);
// The wall time of capture_time_from_path.
std::optional<WallTime> capture_time_from_name(std::string_view file_name);

// Unix seconds as local wall time.
std::optional<WallTime> local_wall_time(long long unix_seconds);

// An image's capture time as the first source of a list found it.
struct CaptureTime {
  // What the daily window tests.
  TimeOfDay time_of_day;
  // With its date; absent only when the EXIF time was kept without a date
  // because no later source had a time (the window still reads it).
  std::optional<WallTime> when;
  // The moment (seconds since 1970 UTC) the image was taken, for ordering
  // and gaps: exact for file dates and Unix-second names, the local zone's
  // reading of `when` otherwise. Present with `when`.
  std::optional<std::int64_t> moment;
  TimeSource source = TimeSource::exif;
  // `moment` is the local zone's reading of `when`, not a moment recorded.
  bool moment_from_wall = false;
  bool operator==(const CaptureTime&) const = default;
};

// The capture time of the image at `path` from the first of `sources` that
// has one. An EXIF value whose date is no real date counts as no EXIF time:
// the later sources are asked, and only when none of them has a time is its
// time of day kept, without a date. Only a regular file is read (a named
// pipe never blocks it); never throws.
std::optional<CaptureTime> read_capture_time(const std::string& path, const std::vector<TimeSource>& sources);

// The DateTimeOriginal text of an EXIF block in its TIFF form (from its
// byte-order mark on); absent when it has none. Never throws.
std::optional<std::string> exif_original_value(const unsigned char* tiff, std::size_t size);

// The DateTimeOriginal text of the file at `path` as read_capture_time
// reads it (a JPEG's EXIF segment, other formats through exiv2); absent when
// it has none or is no regular file. Never throws.
std::optional<std::string> exif_original_value_of(const std::string& path);

// read_capture_time for a file whose EXIF the caller reads: `exif_value`
// gives its DateTimeOriginal text, asked only when the exif source is and
// the path is a regular file; never throws.
using ExifValueReader = std::function<std::optional<std::string>()>;
std::optional<CaptureTime> read_capture_time(const std::string& path, const std::vector<TimeSource>& sources,
                                             const ExifValueReader& exif_value);

}  // namespace qc
