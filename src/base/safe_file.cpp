#include "base/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qc {
namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A lock over the whole file, of `type`, without waiting.
int set_lock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however the file grows
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return errno == EACCES ? EAGAIN : errno;
  }
  return 0;
}

}  // namespace

std::string path_in(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

PathParts split_path(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {{}, path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string file_error(int error, const std::string& path) {
  char buffer[256];
  return std::string(strerror_r(error, buffer, sizeof buffer)) + ": '" + path + "'";
}

std::string random_hex16() {
  // One seed per thread from the system, then splitmix64.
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

int open_folder(const std::string& dir) {
  return ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

NewFile create_new_file_in(int dir_fd, const std::function<std::string(int attempt)>& name_for,
                           int attempts) {
  NewFile file;
  file.error = EEXIST;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::string name = name_for(attempt);
    const int fd =
        ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      file.error = errno;
      file.name = std::move(name);
      return file;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      file.error = errno;
      ::close(fd);
      ::unlinkat(dir_fd, name.c_str(), 0);
      file.name = std::move(name);
      return file;
    }
    file.fd = fd;
    file.name = std::move(name);
    file.error = 0;
    file.device = info.st_dev;
    file.inode = info.st_ino;
    return file;
  }
  return file;
}

NewFile create_temp_file_in(int dir_fd, const std::string& prefix, const std::string& suffix,
                            bool hold_lock) {
  const auto random_name = [&](int) { return prefix + random_hex16() + suffix; };
  // A clash with another file (another run's, or one planted) just means
  // another draw; a hundred clashes in a row is no accident.
  constexpr int kAttempts = 100;
  for (int round = 0; round < kAttempts; ++round) {
    NewFile file = create_new_file_in(dir_fd, random_name, kAttempts);
    if (file.fd < 0 || !hold_lock) return file;
    const int locked = hold_write_lock(file.fd);
    if (locked != 0 && locked != EAGAIN) return file;  // no such locks here: nobody sweeps with them either
    // Between the creation and the lock, another run's sweep may have
    // taken the new file for a stale one: it holds the lock, or the name
    // is gone. That file is the sweep's to remove; draw again.
    struct stat now {};
    if (locked == 0 && ::fstatat(dir_fd, file.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == file.device && now.st_ino == file.inode)
      return file;
    ::close(file.fd);
  }
  NewFile failed;
  failed.error = EEXIST;
  failed.name = prefix + "*" + suffix;
  return failed;
}

int move_without_replacing(int from_fd, const std::string& from, int to_fd, const std::string& to) {
  if (::renameat2(from_fd, from.c_str(), to_fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // The file system can't rename without replacing: a hard link can't
  // replace either.
  if (::linkat(from_fd, from.c_str(), to_fd, to.c_str(), 0) == 0) {
    ::unlinkat(from_fd, from.c_str(), 0);
    return 0;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) return errno;
  // Neither is available (no hard links either): test and rename. Only
  // another program could slip a file in between.
  struct stat info {};
  if (::fstatat(to_fd, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (::renameat(from_fd, from.c_str(), to_fd, to.c_str()) == 0) return 0;
  return errno;
}

int hold_write_lock(int fd) { return set_lock(fd, F_WRLCK); }

int remove_stale_files(int dir_fd, const std::function<bool(const std::string& name)>& ours) {
  // A description of its own, so that reading the entries moves no offset
  // that anyone else shares.
  const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return 0;
  DIR* entries = ::fdopendir(list_fd);
  if (entries == nullptr) {
    ::close(list_fd);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    if (!ours(name)) continue;
    struct stat seen {};
    if (::fstatat(dir_fd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) continue;
    // Read-only and without waiting: opening has no effect on the file.
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    // A read lock conflicts with a writer's lock, and is held while the
    // name goes so that no writer takes the file up meanwhile.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && same_file(opened, seen) &&
        set_lock(fd, F_RDLCK) == 0) {
      struct stat still {};
      if (::fstatat(dir_fd, name.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 && same_file(still, opened) &&
          ::unlinkat(dir_fd, name.c_str(), 0) == 0)
        ++removed;
    }
    ::close(fd);
  }
  ::closedir(entries);
  return removed;
}

namespace {
bool closed_at_start[3] = {false, false, false};
}  // namespace

void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closed_at_start[fd] = true;
    // Inherited by children too, so that theirs are open as well.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0 || opened == fd) continue;
    ::dup2(opened, fd);
    ::close(opened);
  }
}

bool standard_descriptor_was_closed(int fd) { return fd >= 0 && fd <= 2 && closed_at_start[fd]; }

}  // namespace qc
