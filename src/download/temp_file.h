// Writing a download under its temporary name and moving it into place.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace qc {

// A file opened for writing raw bytes, created or emptied. Small writes are
// gathered in memory so that the disk sees large ones; the amount held is
// bounded by kBufferSize whatever the size of the body.
class TempFile {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  TempFile() = default;
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Empty on success, else the reason.
  std::string open(const std::string& path);
  std::string write(std::span<const char> bytes);
  // Writes what is gathered and closes the file.
  std::string close();
  // Closes without writing what is gathered.
  void discard();
  bool is_open() const { return fd_ >= 0; }

 private:
  std::string flush();

  int fd_ = -1;
  std::string path_;
  std::vector<char> buffer_;
};

// Renames `from` to `to` unless something exists at `to`. Empty on success,
// else the reason ("File exists" when `to` is taken).
std::string rename_no_replace(const std::string& from, const std::string& to);

// Deletes `path`; empty on success or when there was nothing to delete.
std::string remove_file(const std::string& path);

// Whether anything (a file, a directory, a link, even a dangling one) is at
// `path`.
bool anything_at(const std::string& path);

// The reason for errno value `error` about `path`.
std::string file_error(int error, const std::string& path);

}  // namespace qc
