// Reading the URL list file of a run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qc {

struct UrlListReading {
  bool ok = false;
  std::vector<std::string> urls;  // in file order, when ok
  std::string error;              // why the file could not be used, when !ok
};

// The largest URL list read. A list is held in memory whole, and again as
// its URLs and, for each failure, in both failed lists: 64 MiB is about a
// million URLs, far beyond any real list, and keeps that memory bounded
// when the path names something endless (a device, a growing log).
inline constexpr std::size_t kMaxUrlListBytes = 64 * 1024 * 1024;

// Reads the whole file as strict UTF-8 and returns its URLs (see
// split_url_lines). Fails on a file that can't be opened or read, on
// anything that is not a regular file (a folder, a device, a pipe), on a
// file over kMaxUrlListBytes and on any byte sequence that is not UTF-8
// (overlong forms and surrogates included).
UrlListReading read_url_list(const std::string& path);

// The URLs of a text that is valid UTF-8: lines end at LF, CR LF or a lone
// CR; each line is trimmed of white space (is_url_white_space) at both ends;
// lines left empty are dropped. A byte-order mark or a zero-width space at
// the start of a line (among its leading white space) is dropped too; inside
// or at the end of a line they stay.
std::vector<std::string> split_url_lines(std::string_view text);

bool is_url_white_space(char32_t c);

// Empty when `bytes` is valid UTF-8, else where and why it is not.
std::string utf8_error(std::string_view bytes);

// `text` fit for a log line or a terminal: control characters (C0, DEL and
// the C1 range) and bytes that are not UTF-8 are written as "\xHH" (the C1
// characters as "\u0080".."\u009f"); everything else is kept.
std::string escape_control_bytes(std::string_view text);

}  // namespace qc
