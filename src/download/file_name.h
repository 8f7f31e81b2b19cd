// The file name under which a URL is saved.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace qc {

// The last segment of the URL's path (after its last "/" or "\"), as it
// stands: no percent-decoding, case and extension kept. When that segment is
// empty or holds no ".", the MD5 of the URL's bytes in lower-case hex plus
// ".jpg". When the URL can't be split at all, "unknown_<Unix seconds>.jpg".
std::string get_filename(std::string_view url);
// The same, with the clock of the last-resort name given.
std::string get_filename(std::string_view url, std::time_t now);

// 32 lower-case hex digits.
std::string md5_hex(std::string_view bytes);

}  // namespace qc
