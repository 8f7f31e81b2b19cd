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
#include <utility>

namespace qc {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// The random part of a temporary name. The names need not be secret (the
// file is created exclusively, so a guessed name only costs another draw),
// only hard to predict and different between threads and runs: one seed per
// thread from the system, then splitmix64.
std::string random_hex16() {
  thread_local std::uint64_t state = [] {
    std::uint64_t seed = 0;
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&seed);
    while (got < sizeof seed) {
      const ssize_t n = ::getrandom(bytes + got, sizeof seed - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error(file_error(errno, "getrandom"));
      got += static_cast<std::size_t>(n);
    }
    return seed;
  }();
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, z >>= 4) out[static_cast<std::size_t>(i)] = kHex[z & 0x0F];
  return out;
}

// Whether anything (a file, a directory, a link, even a dangling one) is at
// `path`.
bool anything_at(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string path_in(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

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

SaveFolder::SaveFolder(DiskSpaceProbe probe, TempFiles kind)
    : probe_(std::move(probe)), prefer_unnamed_(kind == TempFiles::unnamed_where_possible) {}

SaveFolder::~SaveFolder() { close_folder(); }

void SaveFolder::close_folder() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  credit_ = 0;
}

void SaveFolder::use(const std::string& dir) {
  if (dir == dir_ && fd_ >= 0 && !removed()) return;
  dir_ = dir;
  reopen();
}

bool SaveFolder::removed() const {
  // A folder that was removed has no links left and takes no new entries;
  // one that was moved keeps taking the downloads.
  struct stat info {};
  return fd_ >= 0 && ::fstat(fd_, &info) == 0 && info.st_nlink == 0;
}

void SaveFolder::reopen() {
  close_folder();
  unnamed_files_ = prefer_unnamed_ && ::access("/proc/self/fd", X_OK) == 0;
  fd_ = ::open(shown_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  open_error_ = fd_ < 0 ? file_error(errno, shown_path()) : std::string();
}

bool SaveFolder::has(const std::string& name) const {
  struct stat info {};
  if (fd_ >= 0) return ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  return anything_at(path_in(dir_, name));
}

std::string SaveFolder::reserve(int file_fd, std::uint64_t bytes) {
  if (!probe_) return {};
  if (bytes <= credit_) {
    credit_ -= bytes;
    return {};
  }
  credit_ = 0;
  const auto space = probe_(file_fd);
  if (!space) return {};
  const std::uint64_t floor = free_space_floor(space->total);
  const std::uint64_t room = space->available > floor ? space->available - floor : 0;
  if (room < bytes) {
    char reason[200];
    std::snprintf(reason, sizeof reason,
                  "Not enough free disk space: %llu MiB left, and downloads always leave %llu MiB free",
                  static_cast<unsigned long long>(space->available / kMiB),
                  static_cast<unsigned long long>(floor / kMiB));
    return reason;
  }
  credit_ = std::min(kMaxCredit, (room - bytes) / kWriters);
  return {};
}

TempFile::TempFile(SaveFolder& folder) : folder_(folder) {}

TempFile::~TempFile() {
  try {
    remove();
  } catch (...) {
  }
}

std::string TempFile::path() const {
  if (unnamed_) return folder_.shown_path();
  return path_in(folder_.path(), temp_name_);
}

std::string TempFile::create() {
  if (created()) return "Temporary file already created: '" + path() + "'";
  // A folder that could not be opened when the task began may exist by now.
  if (folder_.fd() < 0) folder_.reopen();
  if (folder_.fd() < 0) return folder_.open_error();
  const auto refused = [&](int error, const std::string& shown) {
    // The kernel's word for a folder removed meanwhile varies (EPERM for an
    // unnamed file): say what happened.
    if (folder_.removed()) return file_error(ENOENT, folder_.shown_path());
    return file_error(error, shown);
  };
  if (folder_.unnamed_files()) {
    fd_ = ::openat(folder_.fd(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      unnamed_ = true;
      buffer_.reserve(kBufferSize);
      return {};
    }
    // The file system has no unnamed files: named ones from now on.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return refused(errno, folder_.shown_path());
    folder_.use_named_files();
  }
  // A clash with another file (another run's, or one planted) just means
  // another draw; a hundred clashes in a row is no accident.
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = kTempPrefix + random_hex16() + ".tmp";
    fd_ = ::openat(folder_.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno == EEXIST) continue;
    if (fd_ < 0) return refused(errno, path_in(folder_.path(), name));
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
      const int error = errno;
      ::close(fd_);
      fd_ = -1;
      ::unlinkat(folder_.fd(), name.c_str(), 0);
      return file_error(error, path_in(folder_.path(), name));
    }
    temp_name_ = name;
    device_ = info.st_dev;
    inode_ = info.st_ino;
    buffer_.reserve(kBufferSize);
    return {};
  }
  return file_error(EEXIST, path_in(folder_.path(), std::string(kTempPrefix) + "*.tmp"));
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
  if (auto refusal = folder_.reserve(fd_, buffer_.size()); !refusal.empty()) return refusal;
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

std::string TempFile::save_as(const std::string& name, std::optional<std::int64_t> modified) {
  if (!created()) return "No temporary file to save as '" + path_in(folder_.path(), name) + "'";
  if (modified) {
    // Set before the file has its name, and after the last write (which
    // would set it again): nobody ever sees the file with another time.
    if (auto error = flush(); !error.empty()) return error;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*modified), 0}};
    if (::futimens(fd_, times) != 0) return file_error(errno, path());
  }
  if (unnamed_) return link_as(name);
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
  if (::renameat2(folder_.fd(), from, folder_.fd(), to, RENAME_NOREPLACE) == 0) return saved();
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return file_error(errno, path_in(folder_.path(), name));
  // The file system can't rename without replacing: a hard link can't
  // replace either.
  if (::linkat(folder_.fd(), from, folder_.fd(), to, 0) == 0) {
    ::unlinkat(folder_.fd(), from, 0);
    return saved();
  }
  if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS)
    return file_error(errno, path_in(folder_.path(), name));
  // Neither is available (no hard links either): test and rename. Only
  // another program could slip a file in between; tasks of a run that
  // share a name never get here at the same time.
  struct stat info {};
  if (::fstatat(folder_.fd(), to, &info, AT_SYMLINK_NOFOLLOW) == 0)
    return file_error(EEXIST, path_in(folder_.path(), name));
  if (::renameat(folder_.fd(), from, folder_.fd(), to) == 0) return saved();
  return file_error(errno, path_in(folder_.path(), name));
}

std::string TempFile::link_as(const std::string& name) {
  if (auto error = flush(); !error.empty()) return error;
  // Giving the file a name never replaces anything there: linkat fails
  // with EEXIST, even for a dangling link.
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
  if (::linkat(AT_FDCWD, self, folder_.fd(), name.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return file_error(errno, path_in(folder_.path(), name));
  unnamed_ = false;
  const int fd = std::exchange(fd_, -1);
  buffer_.clear();
  // The file has its name already; a failing close still counts as a failed
  // download.
  if (::close(fd) != 0) return file_error(errno, path_in(folder_.path(), name));
  return {};
}

std::string TempFile::remove() {
  close_file();  // an unnamed file is gone with it
  unnamed_ = false;
  if (!created()) return {};
  const std::string shown = path();
  const std::string name = std::move(temp_name_);
  temp_name_.clear();
  struct stat info {};
  if (::fstatat(folder_.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::string() : file_error(errno, shown);
  // Someone else put a file of their own under this name: it stays.
  if (info.st_dev != device_ || info.st_ino != inode_)
    return "Not deleted, no longer the file this download created: '" + shown + "'";
  if (::unlinkat(folder_.fd(), name.c_str(), 0) == 0 || errno == ENOENT) return {};
  return file_error(errno, shown);
}

}  // namespace qc
