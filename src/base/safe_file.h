// Writing files without harming anything that is already there: paths
// joined so that a name never leaves its folder, new files created
// exclusively and never through a link, under a name that is free, and moved
// into place without replacing what another writer put there first.
//
// Everything works relative to a folder's descriptor where it can, so that
// the folder's path can't be swapped underneath between two steps.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace qc {

// The entry `name` (which holds no "/") of folder `dir` ("" is the working
// folder): plain concatenation, so that the result always names an entry of
// `dir` (std::filesystem's "/" would let an absolute name replace the
// folder).
std::string path_in(const std::string& dir, const std::string& name);

// A path cut before its last "/": `folder` keeps that "/" (or is empty for a
// bare name), so path_in(folder, name) gives the path back.
struct PathParts {
  std::string folder;
  std::string name;
};
PathParts split_path(const std::string& path);

// The reason for errno value `error` about `path`: the system's text, then
// the path in single quotes.
std::string file_error(int error, const std::string& path);

// 16 random hexadecimal digits, for names that must differ between threads
// and runs. Not secret: files are created exclusively, so a guessed name
// only costs another draw.
std::string random_hex16();

// Opens folder `dir` ("" is the working folder) for the *at calls below.
// Returns the descriptor, or -1 with errno set.
int open_folder(const std::string& dir);

// A file made by create_new_file_in.
struct NewFile {
  int fd = -1;       // open for writing; -1 on failure
  std::string name;  // its name in the folder
  int error = 0;     // errno of the failure
  dev_t device = 0;  // which file it is, to tell it from one put
  ino_t inode = 0;   // under its name later by someone else
};

// Creates a new empty regular file in the folder open as `dir_fd`, under the
// first of `name_for(0)`, `name_for(1)`, ... (at most `attempts`) that is
// free, with mode 0666 less the umask. O_EXCL | O_NOFOLLOW: a file or a
// link that is there already is never opened, emptied or followed. Any
// failure other than a taken name ends the search; after `attempts` taken
// names the error is EEXIST.
NewFile create_new_file_in(int dir_fd, const std::function<std::string(int attempt)>& name_for, int attempts);

// A new temporary file in the folder open as `dir_fd`, named `prefix`, 16
// random hexadecimal digits and `suffix`: beside the file it will become, so
// that moving it there is a rename within one file system. With
// `hold_lock`, the file is returned holding a write lock (hold_write_lock)
// where the file system has such locks, so that remove_stale_files leaves
// it alone while it is open.
NewFile create_temp_file_in(int dir_fd, const std::string& prefix, const std::string& suffix,
                            bool hold_lock = false);

// Gives file `from` of folder `from_fd` the name `to` in folder `to_fd`,
// never replacing anything (a file, a folder, a link, even a dangling one)
// that is at `to`: RENAME_NOREPLACE, or a hard link where the file system
// can't rename so. 0 on success, else the errno (EEXIST when `to` is taken).
int move_without_replacing(int from_fd, const std::string& from, int to_fd, const std::string& to);

// Takes an open-file-description lock on `fd` (open for writing) that says
// "a live process is writing this file": it lasts until the last
// descriptor of that open file closes, whichever thread or process holds
// it. 0 when taken, else the errno (EAGAIN: another holds a lock on it;
// EINVAL, ENOLCK, EOPNOTSUPP: the file system has no such locks).
int hold_write_lock(int fd);

// Removes from the folder open as `dir_fd` the regular files whose names
// satisfy `ours` and that no live process holds a lock on (see
// hold_write_lock): the temporary files of writers that were killed. Links,
// folders and every other kind of entry stay, whatever their names. Returns
// the number removed.
int remove_stale_files(int dir_fd, const std::function<bool(const std::string& name)>& ours);

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null where they were
// closed), so that no file the program opens later becomes its standard
// input, output or error by accident. Call first thing in main.
void open_standard_descriptors();

// Whether descriptor `fd` (0, 1 or 2) was closed when open_standard_descriptors
// ran, and now writes to (or reads from) /dev/null: a command whose product is
// its standard output has nowhere to put it.
bool standard_descriptor_was_closed(int fd);

}  // namespace qc
