// Splits a URL text into its generic parts without decoding anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qc {

struct UrlParts {
  std::string scheme;  // lower case; empty when the text names none
  std::string netloc;  // between "//" and the next "/", "?" or "#"
  std::string path;    // up to the first "?" or "#", parameters removed
  std::string params;  // after the ";" of the last path segment (http, https, no scheme)
  std::string query;
  std::string fragment;
};

// The parts of `url`, or nothing when its network location is malformed: a
// "[" without "]" (or the reverse), or a bracketed host that is neither an
// IPv6 address nor an IPvFuture literal.
std::optional<UrlParts> split_url(std::string_view url);

}  // namespace qc
