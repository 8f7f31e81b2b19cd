#include "download/url_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "download/temp_file.h"

namespace qc {
namespace {

unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Length of the UTF-8 sequence starting at `i` when it is well formed, else 0.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const unsigned char lead = byte_at(s, i);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  if (byte_at(s, i + 1) < low || byte_at(s, i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte_at(s, i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// The code point of the well-formed sequence at `i`, of length `length`.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t length) {
  static constexpr unsigned char lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = byte_at(s, i) & lead_mask[length];
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte_at(s, i + k) & 0x3F);
  return c;
}

// Invisible characters that no URL begins with: a byte-order mark (which
// editors put at the start of a file) and a zero-width space. In front of a
// URL they would only make it fail, and its failed line start with
// something no one can see.
bool is_invisible_lead(char32_t c) { return c == 0xFEFF || c == 0x200B; }

std::string_view trim(std::string_view line) {
  while (!line.empty()) {
    const std::size_t length = sequence_length(line, 0);
    const char32_t c = decode_at(line, 0, length);
    if (!is_url_white_space(c) && !is_invisible_lead(c)) break;
    line.remove_prefix(length);
  }
  while (!line.empty()) {
    std::size_t start = line.size() - 1;
    while (start > 0 && (byte_at(line, start) & 0xC0) == 0x80) --start;
    if (!is_url_white_space(decode_at(line, start, line.size() - start))) break;
    line.remove_suffix(line.size() - start);
  }
  return line;
}

}  // namespace

bool is_url_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string utf8_error(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = sequence_length(bytes, i);
    if (length == 0) {
      char detail[96];
      std::snprintf(detail, sizeof detail, "invalid UTF-8: byte 0x%02x at offset %zu", byte_at(bytes, i), i);
      return detail;
    }
    i += length;
  }
  return {};
}

std::vector<std::string> split_url_lines(std::string_view text) {
  std::vector<std::string> urls;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find_first_of("\r\n", start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (const auto url = trim(line); !url.empty()) urls.emplace_back(url);
    if (end == std::string_view::npos) break;
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return urls;
}

std::string escape_control_bytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = byte_at(text, i);
    const std::size_t length = sequence_length(text, i);
    if (length == 2 && c == 0xC2 && byte_at(text, i + 1) < 0xA0) {
      out += "\\u00";
      out += kHex[byte_at(text, i + 1) >> 4];
      out += kHex[byte_at(text, i + 1) & 0x0F];
    } else if (length == 0 || c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    i += length == 0 ? 1 : length;
  }
  return out;
}

UrlListReading read_url_list(const std::string& path) {
  UrlListReading result;
  // Not blocking, so that a pipe without a writer can't hang the run before
  // it is found to be no regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    result.error = file_error(errno, path);
    return result;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result.error = file_error(errno, path);
    ::close(fd);
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.error = "Not a regular file: '" + path + "'";
    ::close(fd);
    return result;
  }
  const auto too_large = [&] {
    result.error =
        "URL list larger than " + std::to_string(kMaxUrlListBytes / (1024 * 1024)) + " MiB: '" + path + "'";
    ::close(fd);
    return result;
  };
  if (static_cast<std::uint64_t>(info.st_size) > kMaxUrlListBytes) return too_large();
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    // The file may grow while it is read.
    if (bytes.size() > kMaxUrlListBytes) return too_large();
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = file_error(errno, path);
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (auto why = utf8_error(bytes); !why.empty()) {
    result.error = why + " in '" + path + "'";
    return result;
  }
  result.urls = split_url_lines(bytes);
  result.ok = true;
  return result;
}

}  // namespace qc
