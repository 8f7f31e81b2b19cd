// What the program must not leave behind when it ends at once (a second
// Ctrl-C or SIGTERM ends it without unwinding any thread): the FFmpeg
// children of its jobs and their temporary files. Both are listed here for
// as long as they live.
#pragma once

#include <sys/types.h>

#include <string>

namespace qc {

// A child that leads a process group of its own, from its start until it
// is reaped.
void track_child_group(pid_t group);
void untrack_child_group(pid_t group);

// A temporary file (or a folder that is only of use while the program runs
// and holds nothing else by then), listed from its creation until it is
// moved into place or removed (the destructor unlists it; it never removes
// the file).
class TrackedTempFile {
 public:
  TrackedTempFile() = default;
  explicit TrackedTempFile(std::string path);
  ~TrackedTempFile();
  TrackedTempFile(const TrackedTempFile&) = delete;
  TrackedTempFile& operator=(const TrackedTempFile&) = delete;

  // Lists `path` instead of the file listed so far (empty: none).
  void reset(std::string path = {});

 private:
  std::string path_;
};

// Kills every listed child's group (SIGKILL) and removes every listed
// temporary file. For the last moments of a program that ends at once; safe
// to call from any thread.
void end_children_and_remove_temp_files();

}  // namespace qc
