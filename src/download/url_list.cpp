/*
 * Turns the bytes of a URL list into trimmed, non-empty lines. UrlListParser takes them in pieces
 * of any size, splits at LF, CR LF or a lone CR, holds only an unfinished line between pieces, and
 * under strict checks refuses bad UTF-8, overlong lines and too many URLs. UrlListFile drives one
 * parser over a file with pread in 256 KiB pieces, queuing URLs for next(); rewind() builds a
 * fresh parser to read again. The reading functions are one-shot wrappers around the same parser.
 */
#include "download/url_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "download/temp_file.h"

namespace qc {
namespace {

unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Length of the UTF-8 sequence starting at `i` when it is well formed, else 0.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  // Only the second byte's bounds vary by lead; later bytes need only be continuation bytes.
  // Example: E0 80 80 fails since 0x80 is below low 0xA0. Leads C0, C1 and F5 up fall to 0.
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
  // A sequence cut off by the end of the view counts as invalid; feed never splits one, since
  // checks run on whole lines joined in line_.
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
  // The mask keeps the lead's payload bits for that length; each continuation byte adds six bits.
  // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  char32_t c = byte_at(s, i) & lead_mask[length];
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte_at(s, i + k) & 0x3F);
  return c;
}

// Invisible characters that no URL begins with: a byte-order mark (which
// editors put at the start of a file) and a zero-width space. In front of a
// URL they would only make it fail, and its failed line start with
// something no one can see.
bool is_invisible_lead(char32_t c) { return c == 0xFEFF || c == 0x200B; }

// Bytes that are not UTF-8 are no white space: trimming stops at them.
std::string_view trim(std::string_view line) {
  while (!line.empty()) {
    const std::size_t length = sequence_length(line, 0);
    if (length == 0) break;
    const char32_t c = decode_at(line, 0, length);
    // Leading invisible characters go along with white space in any mix; the trailing loop drops
    // white space only.
    if (!is_url_white_space(c) && !is_invisible_lead(c)) break;
    line.remove_prefix(length);
  }
  while (!line.empty()) {
    // Steps back over at most three continuation bytes to where the last sequence starts; trimming
    // stops unless that sequence is well formed and ends exactly at the tail.
    std::size_t start = line.size() - 1;
    while (start > 0 && line.size() - start < 4 && (byte_at(line, start) & 0xC0) == 0x80) --start;
    const std::size_t length = line.size() - start;
    if (sequence_length(line, start) != length) break;
    if (!is_url_white_space(decode_at(line, start, length))) break;
    line.remove_suffix(length);
  }
  return line;
}

// The offset of the first byte of `bytes` that begins no well-formed
// sequence, or npos.
std::size_t first_invalid(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = sequence_length(bytes, i);
    if (length == 0) return i;
    i += length;
  }
  return std::string_view::npos;
}

std::string invalid_utf8(unsigned char byte, std::uint64_t offset) {
  char detail[96];
  std::snprintf(detail, sizeof detail, "invalid UTF-8: byte 0x%02x at offset %llu", byte,
                static_cast<unsigned long long>(offset));
  return detail;
}

}  // namespace

bool is_url_white_space(char32_t c) {
  // A zero-width space is not among these, which is why trim tests it apart at line starts.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t first_invalid_utf8(std::string_view bytes) { return first_invalid(bytes); }

std::string utf8_error(std::string_view bytes) {
  const std::size_t bad = first_invalid(bytes);
  return bad == std::string_view::npos ? std::string() : invalid_utf8(byte_at(bytes, bad), bad);
}

UrlListParser::UrlListParser(Emit emit, Checks checks) : emit_(std::move(emit)), checks_(checks) {}

bool UrlListParser::fail(std::string why) {
  error_ = std::move(why);
  over_ = true;
  return false;
}

// One whole line, without its line break.
bool UrlListParser::take_line(std::string_view line) {
  if (checks_ == Checks::strict) {
    // The whole line is checked before trimming, so a bad byte even in white space fails the list;
    // its offset is the line's first byte plus its place in the line.
    if (const std::size_t bad = first_invalid(line); bad != std::string_view::npos)
      return fail(invalid_utf8(byte_at(line, bad), offset_ + bad));
  }
  const std::string_view url = trim(line);
  if (url.empty()) return true;
  // The test comes before counting, so exactly kMaxUrlsPerList URLs pass and the next fails; blank
  // lines count toward nothing.
  if (checks_ == Checks::strict && urls_ == limits::kMaxUrlsPerList)
    return fail("more than " + std::to_string(limits::kMaxUrlsPerList) + " URLs (the most a list may hold)");
  ++urls_;
  // A false from emit ends reading with no error, unlike fail.
  if (!emit_(url)) over_ = true;
  return !over_;
}

bool UrlListParser::feed(std::string_view bytes) {
  while (!over_ && !bytes.empty()) {
    // A CR that ended the last line, even in an earlier piece, swallows one following LF, so a CR
    // LF split across pieces is still one break.
    if (after_cr_) {
      after_cr_ = false;
      if (bytes.front() == '\n') {
        bytes.remove_prefix(1);
        ++offset_;
        continue;
      }
    }
    const std::size_t end = bytes.find_first_of("\r\n");
    const std::string_view part = bytes.substr(0, end);
    // The held part counts too, so a long line fails once its bytes pass the limit, before its end
    // is seen; this keeps memory to one line.
    if (checks_ == Checks::strict && line_.size() + part.size() > limits::kMaxUrlLineBytes) {
      return fail("line " + std::to_string(line_no_) + " is longer than " +
                  std::to_string(limits::kMaxUrlLineBytes) + " bytes");
    }
    if (end == std::string_view::npos) {
      line_.append(part);
      return true;
    }
    const std::uint64_t length = line_.size() + part.size();
    bool going;
    // A line wholly inside this piece goes on as a view without copying; only a line spanning
    // pieces goes through line_.
    if (line_.empty()) {
      going = take_line(part);
    } else {
      line_.append(part);
      going = take_line(line_);
      line_.clear();
    }
    if (!going) return false;
    // offset_ moves past the line and one break byte; the LF of a CR LF is counted when skipped
    // above.
    after_cr_ = bytes[end] == '\r';
    offset_ += length + 1;
    ++line_no_;
    bytes.remove_prefix(end + 1);
  }
  return !over_;
}
bool UrlListParser::finish() {
  if (over_) return false;
  if (line_.empty()) return true;
  // line_ is emptied first, so a second finish finds nothing to take.
  const std::string line = std::exchange(line_, {});
  return take_line(line);
}

std::vector<std::string> split_url_lines(std::string_view text) {
  std::vector<std::string> urls;
  UrlListParser parser(
      [&](std::string_view url) {
        urls.emplace_back(url);
        return true;
      },
      UrlListParser::Checks::none);
  parser.feed(text);
  parser.finish();
  return urls;
}

std::string escape_control_bytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = byte_at(text, i);
    const std::size_t length = sequence_length(text, i);
    // C2 followed by 80 to 9F encodes the C1 controls.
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

UrlListFile::UrlListFile() : piece_(256 * 1024) {}

UrlListFile::~UrlListFile() { close(); }

void UrlListFile::close() {
  // ready_ is emptied and the end marked, so next() yields nothing; parser_ and count_ remain
  // until rewind.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  at_end_ = true;
  ready_.clear();
}

std::string UrlListFile::open(const std::string& path) {
  close();
  path_ = path;
  // Not blocking, so that a pipe without a writer can't hang the run before
  // it is found to be no regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return file_error(errno, path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return file_error(error, path);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return "Not a regular file: '" + path + "'";
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(info.st_size);
  modified_ns_ = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  rewind();
  return {};
}

bool UrlListFile::changed() const {
  if (fd_ < 0) return false;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return true;
  return static_cast<std::uint64_t>(info.st_size) != size_ ||
         static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec !=
             modified_ns_;
}

void UrlListFile::rewind() {
  // A fresh parser drops any held line or error of an earlier pass.
  parser_ = std::make_unique<UrlListParser>([this](std::string_view url) {
    ready_.emplace_back(url);
    return true;
  });
  ready_.clear();
  at_ = 0;
  at_end_ = fd_ < 0;
  count_ = 0;
  error_.clear();
}

std::optional<std::string> UrlListFile::next() {
  while (ready_.empty() && !at_end_) {
    const ssize_t n = ::pread(fd_, piece_.data(), piece_.size(), static_cast<off_t>(at_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = file_error(errno, path_);
      at_end_ = true;
      break;
    }
    at_ += static_cast<std::uint64_t>(n);
    // A zero-byte read is the end of file; finish passes on a last line without a break.
    if (n == 0) {
      parser_->finish();
      at_end_ = true;
    } else if (!parser_->feed(std::string_view(piece_.data(), static_cast<std::size_t>(n)))) {
      at_end_ = true;
    }
    // Checked after each piece, so an error gets its path as soon as it is found.
    if (!parser_->error().empty()) error_ = parser_->error() + " in '" + path_ + "'";
  }
  // URLs read before an error are still handed out: the caller sees the
  // error at the end.
  if (ready_.empty()) return std::nullopt;
  std::string url = std::move(ready_.front());
  ready_.pop_front();
  ++count_;
  return url;
}

UrlListReading read_url_list(const std::string& path) {
  UrlListReading result;
  UrlListFile file;
  if (result.error = file.open(path); !result.error.empty()) return result;
  while (auto url = file.next()) result.urls.push_back(std::move(*url));
  result.error = file.error();
  result.ok = result.error.empty();
  // URLs read before an error are dropped, so a reading is all or nothing.
  if (!result.ok) result.urls.clear();
  return result;
}

UrlListReading read_url_bytes(std::string_view bytes, std::span<const std::size_t> pieces) {
  UrlListReading result;
  UrlListParser parser([&](std::string_view url) {
    result.urls.emplace_back(url);
    return true;
  });
  for (std::size_t k = 0; !bytes.empty(); ++k) {
    // Sizes cycle through pieces; max turns a 0 into 1 so the loop advances, min keeps the last
    // piece within bytes. Example: 5 bytes with pieces {2} feed 2, 2, 1.
    const std::size_t size =
        pieces.empty() ? bytes.size()
                       : std::min(bytes.size(), std::max<std::size_t>(1, pieces[k % pieces.size()]));
    if (!parser.feed(bytes.substr(0, size))) break;
    bytes.remove_prefix(size);
  }
  parser.finish();
  result.error = parser.error();
  result.ok = result.error.empty();
  if (!result.ok) result.urls.clear();
  return result;
}

}  // namespace qc
