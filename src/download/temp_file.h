// Writing a download to a temporary file of its own and giving it its name
// once complete.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/limits.h"
#include "base/safe_file.h"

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

// Whether `name` is one of the temporary names TempFile gives its files:
// kTempPrefix, 16 lowercase hexadecimal digits, ".tmp".
bool is_temp_file_name(const std::string& name);

// What the save folders of one run share, whichever thread holds them: each
// folder is swept of the temporary files of killed runs once, and a folder
// whose free space can't be known is mentioned once.
class RunFolders {
 public:
  // `log` takes the notice's line; empty: no line.
  explicit RunFolders(std::function<void(const std::string&)> log = {});

  // The first time the run meets the folder open as `dir_fd` (by device
  // and inode): removes the temporary files (is_temp_file_name) that no
  // live process holds (remove_stale_files). Later calls return at once.
  void first_look(int dir_fd);
  // The file system of `shown_path` reports no size, so the free-space
  // floor can't be known there: logs this once per run.
  void size_unknown(const std::string& shown_path);

 private:
  std::function<void(const std::string&)> log_;
  std::mutex mutex_;
  std::set<std::pair<dev_t, ino_t>> swept_;
  bool size_unknown_told_ = false;
};

// A save folder held open by one worker thread across its downloads, so
// that each file is created, tested and renamed relative to the folder
// without looking its path up again. It also keeps count of what may still
// be written before the file system's free space is looked at again.
class SaveFolder {
 public:
  // Bytes written between two looks at the free space, at most: small
  // files don't each pay for one.
  static constexpr std::uint64_t kMaxCredit = 4 * 1024 * 1024;
  // Threads that may write at once (the engine's limit): each takes at most
  // this share of the room seen, so together they never pass the floor.
  static constexpr std::uint64_t kWriters = limits::kThreads.max;

  enum class TempFiles { unnamed_where_possible, named };
  // `run` (which must outlive the folder) is told of every folder opened;
  // none: no sweep, no notice.
  explicit SaveFolder(DiskSpaceProbe probe = disk_space_of,
                      TempFiles kind = TempFiles::unnamed_where_possible, RunFolders* run = nullptr);
  ~SaveFolder();
  SaveFolder(const SaveFolder&) = delete;
  SaveFolder& operator=(const SaveFolder&) = delete;

  // Makes `dir` ("" is the working folder) the folder, opening it unless it
  // is the one open already and still there (a folder removed meanwhile is
  // opened again by its path). A folder that can't be opened is not an
  // error yet: its reason is given when a file is created in it.
  void use(const std::string& dir);
  // Opens the folder's path afresh.
  void reopen();
  // Whether the open folder has been removed since it was opened.
  bool removed() const;

  // Whether anything (a file, a directory, a link, even a dangling one) is
  // at `name` in the folder.
  bool has(const std::string& name) const;

  const std::string& path() const { return dir_; }
  // The path for messages: "." for the working folder.
  std::string shown_path() const { return dir_.empty() ? "." : dir_; }
  int fd() const { return fd_; }
  // Whether new files start without a name (O_TMPFILE), for this folder.
  bool unnamed_files() const { return unnamed_files_; }
  void use_named_files() { unnamed_files_ = false; }
  // Why the folder is not open; empty when it is.
  const std::string& open_error() const { return open_error_; }

  // Room for writing `bytes` through `file_fd` without going below
  // free_space_floor(): empty if there is, else the reason. A file system
  // that reports no size (ramfs) has no known floor: nothing is refused
  // there.
  std::string reserve(int file_fd, std::uint64_t bytes);

 private:
  void close_folder();

  DiskSpaceProbe probe_;
  bool prefer_unnamed_;
  RunFolders* run_;
  bool unnamed_files_ = false;
  std::string dir_;
  int fd_ = -1;
  std::string open_error_;
  std::uint64_t credit_ = 0;
};

// A new file in a save folder, written in raw bytes and then given its final
// name there, or removed.
//
// Where the file system allows, the file has no name until it is complete
// (O_TMPFILE) and then gets its final name with linkat, which never replaces
// anything: a killed run leaves nothing behind, and one entry of the folder
// changes per download instead of three.
//
// Elsewhere its name (kTempPrefix, 16 random hexadecimal digits, ".tmp")
// holds a "#", which no download's name ever does (a URL's path ends before
// its first "#"), so a leftover of a killed run can never pass for a
// download, and it is short enough for a target name of up to 255 bytes. The
// file is created exclusively and never through a link: a planted link or a
// user's own file is never followed, emptied or removed; it is renamed
// without replacing. While it is open it holds a write lock (hold_write_lock)
// that tells a sweep of another run (RunFolders) it is in use; a killed
// run's file has none and goes with the next run's sweep.
//
// Everything happens relative to the open folder, so the folder's path can't
// be swapped underneath. Small writes are gathered in memory so that the
// disk sees large ones; the amount held is bounded by kBufferSize whatever
// the size of the body. Each write to disk first reserves its room with the
// folder (SaveFolder::reserve); a write that would go below the free-space
// floor fails instead.
class TempFile {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  static constexpr const char* kTempPrefix = ".#qc-";

  // `folder` must outlive the file.
  explicit TempFile(SaveFolder& folder);
  // Removes the file unless it was saved.
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates the file in the folder. Empty on success, else the reason.
  std::string create();
  std::string write(std::span<const char> bytes);
  // Writes what is gathered, closes the file and renames it to `name` in its
  // folder unless something (a file, a folder, a link) is there already.
  // `modified` (seconds since the Unix epoch): the file's modification time.
  std::string save_as(const std::string& name, std::optional<std::int64_t> modified = std::nullopt);
  // After a failed save_as: whether a regular file took the name first (a
  // download of another process, most likely), rather than a folder or a
  // link.
  bool lost_to_a_file() const { return lost_to_a_file_; }
  // Closes the file and deletes it if it is still the one created here.
  // Empty on success or when there is nothing to delete.
  std::string remove();

  bool created() const { return unnamed_ || !temp_name_.empty(); }
  // The file's path, for messages.
  std::string path() const;

 private:
  std::string flush();
  std::string link_as(const std::string& name);
  std::string naming_error(int error, const std::string& name);
  void close_file();

  SaveFolder& folder_;
  bool unnamed_ = false;  // an O_TMPFILE file, open and without a name yet
  int fd_ = -1;
  std::string temp_name_;  // empty until created, and again once saved or removed
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::vector<char> buffer_;
  bool lost_to_a_file_ = false;
};

}  // namespace qc
