#include "download/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qc {

std::string file_error(int error, const std::string& path) {
  char buffer[256];
  return std::string(strerror_r(error, buffer, sizeof buffer)) + ": '" + path + "'";
}

TempFile::~TempFile() { discard(); }

std::string TempFile::open(const std::string& path) {
  discard();
  path_ = path;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return file_error(errno, path);
  buffer_.reserve(kBufferSize);
  return {};
}

std::string TempFile::write(std::span<const char> bytes) {
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (auto error = flush(); !error.empty()) return error;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

std::string TempFile::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return file_error(errno, path_);
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return {};
}

std::string TempFile::close() {
  std::string error = flush();
  if (::close(fd_) != 0 && error.empty()) error = file_error(errno, path_);
  fd_ = -1;
  buffer_.clear();
  return error;
}

void TempFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

bool anything_at(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string remove_file(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return file_error(errno, path);
}

std::string rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return file_error(errno, to);
  // The file system can't rename without replacing: a hard link can't
  // replace either.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) return file_error(errno, to);
  // Neither is available (no hard links either): test and rename. Only
  // another program could slip a file in between; tasks of a run that
  // share a name never get here at the same time.
  if (anything_at(to)) return file_error(EEXIST, to);
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return file_error(errno, to);
}

}  // namespace qc
