// Dates as HTTP writes them (Last-Modified, Retry-After).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qc {

// Seconds since the Unix epoch of an HTTP date in any of its three forms:
//   Sun, 06 Nov 1994 08:49:37 GMT    (the one servers send today)
//   Sunday, 06-Nov-94 08:49:37 GMT   (a two-digit year: 70..99 are 19xx)
//   Sun Nov  6 08:49:37 1994         (C's asctime)
// Names in any letter case, the weekday optional and not checked, "UTC" or
// "+0000" for "GMT", white space around it ignored; a leap second counts as
// the minute's last. Years 1 to 9999; a date or time that does not exist
// (30 Feb, 24:00) and anything else is nothing. Reads any bytes.
std::optional<std::int64_t> parse_http_date(std::string_view text);

// A server's Last-Modified later than this after the fetch is a clock gone
// wrong, not the file's time: neither a file's time nor its name takes it.
inline constexpr std::int64_t kMaxServerClockAhead = 86400;

}  // namespace qc
