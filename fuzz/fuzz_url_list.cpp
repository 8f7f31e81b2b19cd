// The URL list reader: any bytes read in any pieces give the same result as
// in one; valid text splits into lines that are trimmed, not empty, and
// hold no line break.
#include <cstdint>
#include <vector>

#include "download/url_list.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qc::fuzz::Input in(data, size);
  // The first bytes choose the pieces; the rest is the file.
  std::vector<std::size_t> pieces;
  for (std::uint8_t n = in.byte() % 8; n > 0; --n) pieces.push_back(in.byte() % 64);
  const std::string_view text = in.rest();
  const auto whole = qc::read_url_bytes(text);
  const auto in_pieces = qc::read_url_bytes(text, pieces);
  qc::fuzz::check(whole.ok == in_pieces.ok && whole.urls == in_pieces.urls && whole.error == in_pieces.error,
                  "pieces read otherwise than the whole");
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
