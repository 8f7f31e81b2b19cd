#include "download/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "base/catalogue.h"
#include "base/rate_meter.h"

namespace qc {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Whether anything (a file, a directory, a link, even a dangling one) is at
// `path`.
bool anything_at(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

bool is_temp_file_name(const std::string& name) {
  const std::string_view prefix = TempFile::kTempPrefix, suffix = ".tmp";
  if (name.size() != prefix.size() + 16 + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                     name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

RunFolders::RunFolders(std::function<void(const std::string&)> log) : log_(std::move(log)) {}

void RunFolders::first_look(int dir_fd) {
  struct stat info {};
  if (::fstat(dir_fd, &info) != 0) return;
  // Held during the sweep: the run's other threads meet the folder after it.
  std::lock_guard lock(mutex_);
  if (!swept_.insert({info.st_dev, info.st_ino}).second) return;
  remove_stale_files(dir_fd, is_temp_file_name);
}

void RunFolders::size_unknown(const std::string& shown_path) {
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(size_unknown_told_, true)) return;
  }
  if (log_) log_(Tf("dl_size_unknown", shown_path));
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

SaveFolder::SaveFolder(DiskSpaceProbe probe, TempFiles kind, RunFolders* run)
    : probe_(std::move(probe)), prefer_unnamed_(kind == TempFiles::unnamed_where_possible), run_(run) {}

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
  fd_ = open_folder(dir_);
  if (fd_ < 0) {
    const int error = errno;
    // A link to nothing: "No such file or directory" would send the user
    // looking for the link itself.
    struct stat link {};
    struct stat target {};
    open_error_ = error == ENOENT && ::lstat(dir_.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
                          ::stat(dir_.c_str(), &target) != 0
                      ? "Save folder is a broken link: '" + dir_ + "'"
                      : file_error(error, shown_path());
    return;
  }
  open_error_.clear();
  if (run_) run_->first_look(fd_);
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
  if (space->total == 0) {
    // ramfs and its kind report no size at all: there is no floor to keep,
    // and no reason to look again while this folder is used.
    if (run_) run_->size_unknown(shown_path());
    credit_ = std::numeric_limits<std::uint64_t>::max();
    return {};
  }
  const std::uint64_t floor = free_space_floor(space->total);
  const std::uint64_t room = space->available > floor ? space->available - floor : 0;
  if (room < bytes) {
    const auto size = [](std::uint64_t n) {
      return format_size(
          static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max())));
    };
    return "Not enough free disk space: " + size(space->available) + " left, and downloads always leave " +
           size(floor) + " free";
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
  const NewFile file = create_temp_file_in(folder_.fd(), kTempPrefix, ".tmp", true);
  if (file.fd < 0) return refused(file.error, path_in(folder_.path(), file.name));
  fd_ = file.fd;
  temp_name_ = file.name;
  device_ = file.device;
  inode_ = file.inode;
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

std::string TempFile::naming_error(int error, const std::string& name) {
  struct stat there {};
  lost_to_a_file_ = error == EEXIST &&
                    ::fstatat(folder_.fd(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(there.st_mode);
  return file_error(error, path_in(folder_.path(), name));
}

std::string TempFile::save_as(const std::string& name, std::optional<std::int64_t> modified) {
  lost_to_a_file_ = false;
  if (!created()) return "No temporary file to save as '" + path_in(folder_.path(), name) + "'";
  if (modified) {
    // Set before the file has its name, and after the last write (which
    // would set it again): nobody ever sees the file with another time.
    if (auto error = flush(); !error.empty()) return error;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*modified), 0}};
    if (::futimens(fd_, times) != 0) return file_error(errno, path());
  }
  if (unnamed_) return link_as(name);
  if (auto error = flush(); !error.empty()) return error;
  // Named while still open, so that its lock keeps other runs' sweeps away
  // until it has its final name.
  if (const int error = move_without_replacing(folder_.fd(), temp_name_, folder_.fd(), name); error != 0)
    return naming_error(error, name);
  temp_name_.clear();
  const int fd = std::exchange(fd_, -1);
  buffer_.clear();
  // The file has its name already; a failing close still counts as a failed
  // download.
  if (::close(fd) != 0) return file_error(errno, path_in(folder_.path(), name));
  return {};
}

std::string TempFile::link_as(const std::string& name) {
  if (auto error = flush(); !error.empty()) return error;
  // Giving the file a name never replaces anything there: linkat fails
  // with EEXIST, even for a dangling link.
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
  if (::linkat(AT_FDCWD, self, folder_.fd(), name.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return naming_error(errno, name);
  unnamed_ = false;
  const int fd = std::exchange(fd_, -1);
  buffer_.clear();
  // The file has its name already; a failing close still counts as a failed
  // download.
  if (::close(fd) != 0) return file_error(errno, path_in(folder_.path(), name));
  return {};
}

std::string TempFile::remove() {
  if (!temp_name_.empty()) {
    // Removed before it is closed: while its lock holds, no sweep of
    // another run can take the name for a stale file's.
    const std::string shown = path();
    const std::string name = std::exchange(temp_name_, {});
    std::string error;
    struct stat info {};
    if (::fstatat(folder_.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) error = file_error(errno, shown);
    } else if (info.st_dev != device_ || info.st_ino != inode_) {
      // Someone else put a file of their own under this name: it stays.
      error = "Not deleted, no longer the file this download created: '" + shown + "'";
    } else if (::unlinkat(folder_.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
      error = file_error(errno, shown);
    }
    close_file();
    return error;
  }
  close_file();  // an unnamed file is gone with it
  unnamed_ = false;
  return {};
}

}  // namespace qc
