// Reading the URL list file of a run.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/limits.h"

namespace qc {

// The URLs of a list's bytes, handed over in pieces of any size. The same
// rules as split_url_lines, and more: the bytes must be strict UTF-8
// (overlong forms and surrogates refused), no line longer than
// limits::kMaxUrlLineBytes, no more than limits::kMaxUrlsPerList URLs. Memory holds one line
// at most, whatever the size of the list.
class UrlListParser {
 public:
  // Takes each URL in list order; false stops the reading (no error).
  using Emit = std::function<bool(std::string_view url)>;

  enum class Checks { strict, none };
  explicit UrlListParser(Emit emit, Checks checks = Checks::strict);

  // The next bytes of the list. False once the reading is over: an error()
  // was found, or `emit` said stop.
  bool feed(std::string_view bytes);
  // The end of the list: its last line, if it has no line break.
  bool finish();

  // Why the bytes are no list (empty while they are one).
  const std::string& error() const { return error_; }
  std::uint64_t urls() const { return urls_; }

 private:
  bool take_line(std::string_view line);
  bool fail(std::string why);

  Emit emit_;
  Checks checks_;
  std::string line_;           // the current line's bytes so far, when it spans pieces
  bool after_cr_ = false;      // the last byte fed was a CR: an LF right after it ends nothing
  std::uint64_t offset_ = 0;   // of the current line's first byte in the list
  std::uint64_t line_no_ = 1;  // of the current line, from 1
  std::uint64_t urls_ = 0;
  bool over_ = false;
  std::string error_;
};

struct UrlListReading {
  bool ok = false;
  std::vector<std::string> urls;  // in file order, when ok
  std::string error;              // why the file could not be used, when !ok
};

// A URL list file held open, to be read through as often as wanted, one
// URL at a time: a run reads it once to check and count it before any
// download, then again as its URLs are handed out. Holds one piece of the
// file and its URLs at a time.
class UrlListFile {
 public:
  UrlListFile();
  ~UrlListFile();
  UrlListFile(const UrlListFile&) = delete;
  UrlListFile& operator=(const UrlListFile&) = delete;

  // Empty when `path` could be opened as a list, else why not: a file that
  // can't be opened or anything that is not a regular file (a folder, a
  // device, a pipe).
  std::string open(const std::string& path);
  // Closes the file; next() gives nothing more until it is opened again.
  void close();
  // Starts over at the file's beginning.
  void rewind();
  // The next URL (UrlListParser's rules); nothing at the end of the list
  // or when it is found to be no list (then error() says why).
  std::optional<std::string> next();
  // Why the file is no list, with its path; empty while it is one.
  const std::string& error() const { return error_; }
  // The file's size when it was opened.
  std::uint64_t size() const { return size_; }
  // Whether the open file's size or modification time is no longer what it
  // was when it was opened: someone wrote to it since.
  bool changed() const;
  // URLs handed out since the last rewind.
  std::uint64_t count() const { return count_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::uint64_t size_ = 0;
  std::int64_t modified_ns_ = 0;
  std::unique_ptr<UrlListParser> parser_;
  std::deque<std::string> ready_;  // URLs of the pieces read, not yet handed out
  std::vector<char> piece_;
  std::uint64_t at_ = 0;  // where the next piece starts
  bool at_end_ = false;
  std::uint64_t count_ = 0;
  std::string error_;
};

// The whole file's URLs at once, through UrlListFile.
UrlListReading read_url_list(const std::string& path);

// The URLs of `bytes` as a list file's, fed to a UrlListParser in pieces of
// the sizes `pieces` gives in turn (a 0 counts as 1; none: one piece). Any
// pieces give the same result as one.
UrlListReading read_url_bytes(std::string_view bytes, std::span<const std::size_t> pieces = {});

// The URLs of a text that is valid UTF-8: lines end at LF, CR LF or a lone
// CR; each line is trimmed of white space (is_url_white_space) at both ends;
// lines left empty are dropped. A byte-order mark or a zero-width space at
// the start of a line (among its leading white space) is dropped too; inside
// or at the end of a line they stay. Bytes that are not UTF-8 are kept as
// they stand.
std::vector<std::string> split_url_lines(std::string_view text);

bool is_url_white_space(char32_t c);

// Empty when `bytes` is valid UTF-8, else where and why it is not.
std::string utf8_error(std::string_view bytes);
// The offset of the first byte of `bytes` that begins no well-formed UTF-8
// sequence (strict, as a list file must be), or npos.
std::size_t first_invalid_utf8(std::string_view bytes);

// `text` fit for a log line or a terminal: control characters (C0, DEL and
// the C1 range) and bytes that are not UTF-8 are written as "\xHH" (the C1
// characters as "\u0080".."\u009f"); everything else is kept.
std::string escape_control_bytes(std::string_view text);

}  // namespace qc
