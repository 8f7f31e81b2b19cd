#include "download/temp_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qc {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

std::string random_hex16() {
  unsigned char bytes[8] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(file_error(errno, "getrandom"));
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

std::string file_error(int error, const std::string& path) {
  char buffer[256];
  return std::string(strerror_r(error, buffer, sizeof buffer)) + ": '" + path + "'";
}

std::optional<DiskSpace> disk_space_of(int fd) {
  struct statvfs info {};
  if (::fstatvfs(fd, &info) != 0) return std::nullopt;
  return DiskSpace{static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize,
                   static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize};
}

std::uint64_t free_space_floor(std::uint64_t total) {
  return std::max<std::uint64_t>(256 * kMiB, total / 100);
}

TempFile::TempFile(DiskSpaceProbe probe) : probe_(std::move(probe)) {}

TempFile::~TempFile() {
  try {
    remove();
  } catch (...) {
  }
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

std::string TempFile::path() const { return join(dir_, temp_name_); }

std::string TempFile::create_in(const std::string& dir) {
  if (created()) return "Temporary file already created: '" + path() + "'";
  // The folder named now, even if an earlier file of this object was in
  // another one.
  dir_ = dir;
  if (dir_fd_ >= 0) ::close(dir_fd_);
  dir_fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) return file_error(errno, dir.empty() ? "." : dir);
  // A clash with another file (another run's, or one planted) just means
  // another draw; a hundred clashes in a row is no accident.
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = kTempPrefix + random_hex16() + ".tmp";
    fd_ = ::openat(dir_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno == EEXIST) continue;
    if (fd_ < 0) return file_error(errno, join(dir, name));
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
      const int error = errno;
      ::close(fd_);
      fd_ = -1;
      ::unlinkat(dir_fd_, name.c_str(), 0);
      return file_error(error, join(dir, name));
    }
    temp_name_ = name;
    device_ = info.st_dev;
    inode_ = info.st_ino;
    buffer_.reserve(kBufferSize);
    return {};
  }
  return file_error(EEXIST, join(dir, std::string(kTempPrefix) + "*.tmp"));
}

std::string TempFile::write(std::span<const char> bytes) {
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (auto error = flush(); !error.empty()) return error;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

std::string TempFile::flush() {
  if (buffer_.empty()) return {};
  if (probe_) {
    if (const auto space = probe_(fd_)) {
      const std::uint64_t floor = free_space_floor(space->total);
      if (space->available < floor || space->available - floor < buffer_.size()) {
        char reason[200];
        std::snprintf(reason, sizeof reason,
                      "Not enough free disk space: %llu MiB left, and downloads always leave %llu MiB free",
                      static_cast<unsigned long long>(space->available / kMiB),
                      static_cast<unsigned long long>(floor / kMiB));
        return reason;
      }
    }
  }
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return file_error(errno, path());
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return {};
}

void TempFile::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

std::string TempFile::save_as(const std::string& name) {
  if (!created()) return "No temporary file to save as '" + join(dir_, name) + "'";
  std::string error = flush();
  if (::close(fd_) != 0 && error.empty()) error = file_error(errno, path());
  fd_ = -1;
  buffer_.clear();
  if (!error.empty()) return error;

  const char* from = temp_name_.c_str();
  const char* to = name.c_str();
  const auto saved = [&] {
    temp_name_.clear();
    return std::string();
  };
  if (::renameat2(dir_fd_, from, dir_fd_, to, RENAME_NOREPLACE) == 0) return saved();
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return file_error(errno, join(dir_, name));
  // The file system can't rename without replacing: a hard link can't
  // replace either.
  if (::linkat(dir_fd_, from, dir_fd_, to, 0) == 0) {
    ::unlinkat(dir_fd_, from, 0);
    return saved();
  }
  if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) return file_error(errno, join(dir_, name));
  // Neither is available (no hard links either): test and rename. Only
  // another program could slip a file in between; tasks of a run that
  // share a name never get here at the same time.
  struct stat info {};
  if (::fstatat(dir_fd_, to, &info, AT_SYMLINK_NOFOLLOW) == 0) return file_error(EEXIST, join(dir_, name));
  if (::renameat(dir_fd_, from, dir_fd_, to) == 0) return saved();
  return file_error(errno, join(dir_, name));
}

std::string TempFile::remove() {
  close_file();
  if (!created()) return {};
  const std::string shown = path();
  const std::string name = std::move(temp_name_);
  temp_name_.clear();
  struct stat info {};
  if (::fstatat(dir_fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::string() : file_error(errno, shown);
  // Someone else put a file of their own under this name: it stays.
  if (info.st_dev != device_ || info.st_ino != inode_)
    return "Not deleted, no longer the file this download created: '" + shown + "'";
  if (::unlinkat(dir_fd_, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  return file_error(errno, shown);
}

bool anything_at(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace qc
