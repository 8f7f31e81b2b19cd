// Writing a download under a temporary name of its own and moving it into
// place.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qc {

struct DiskSpace {
  std::uint64_t available = 0;  // bytes an unprivileged writer may still use
  std::uint64_t total = 0;
};

// The space of the file system that holds the open file `fd`; nothing when
// the system can't tell.
using DiskSpaceProbe = std::function<std::optional<DiskSpace>(int fd)>;
std::optional<DiskSpace> disk_space_of(int fd);

// What a download never eats into: the larger of 256 MiB and 1 % of the
// file system, so that one endless body can't fill the disk.
std::uint64_t free_space_floor(std::uint64_t total);

// A new file in a folder, written in raw bytes and then given its final name
// there, or removed.
//
// Its name (kTempPrefix, 16 random hexadecimal digits, ".tmp") holds a "#",
// which no download's name ever does (a URL's path ends before its first
// "#"), so a leftover of a killed run can never pass for a download, and it
// is short enough for a target name of up to 255 bytes. The file is created
// exclusively and never through a link: a planted link or a user's own file
// is never followed, emptied or removed. Everything happens relative to the
// folder opened once, so the folder's path can't be swapped underneath.
//
// Small writes are gathered in memory so that the disk sees large ones; the
// amount held is bounded by kBufferSize whatever the size of the body. Before
// each write to disk the file system's free space is compared with
// free_space_floor(); a write that would go below it fails instead.
class TempFile {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  static constexpr const char* kTempPrefix = ".#qc-";

  explicit TempFile(DiskSpaceProbe probe = disk_space_of);
  // Removes the file unless it was saved.
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates the file in folder `dir` ("" is the working folder). Empty on
  // success, else the reason.
  std::string create_in(const std::string& dir);
  std::string write(std::span<const char> bytes);
  // Writes what is gathered, closes the file and renames it to `name` in its
  // folder unless something (a file, a folder, a link) is there already.
  std::string save_as(const std::string& name);
  // Closes the file and deletes it if it is still the one created here.
  // Empty on success or when there is nothing to delete.
  std::string remove();

  bool created() const { return !temp_name_.empty(); }
  // The file's path, for messages.
  std::string path() const;

 private:
  std::string flush();
  void close_file();

  DiskSpaceProbe probe_;
  std::string dir_;
  int dir_fd_ = -1;
  int fd_ = -1;
  std::string temp_name_;  // empty until created, and again once saved or removed
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::vector<char> buffer_;
};

// Whether anything (a file, a directory, a link, even a dangling one) is at
// `path`.
bool anything_at(const std::string& path);

// The reason for errno value `error` about `path`.
std::string file_error(int error, const std::string& path);

}  // namespace qc
