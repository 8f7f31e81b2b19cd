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

// Reads the whole file as strict UTF-8 and returns its URLs (see
// split_url_lines). Fails on a file that can't be opened or read and on any
// byte sequence that is not UTF-8 (overlong forms and surrogates included).
UrlListReading read_url_list(const std::string& path);

// The URLs of a text that is valid UTF-8: lines end at LF, CR LF or a lone
// CR; each line is trimmed of white space (is_url_white_space) at both ends;
// lines left empty are dropped. A byte-order mark is not white space, so a
// leading one stays at the start of the first URL.
std::vector<std::string> split_url_lines(std::string_view text);

bool is_url_white_space(char32_t c);

// Empty when `bytes` is valid UTF-8, else where and why it is not.
std::string utf8_error(std::string_view bytes);

}  // namespace qc
