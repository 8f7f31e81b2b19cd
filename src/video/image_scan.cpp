#include "video/image_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <utility>

#include "base/safe_file.h"
#include "video/sources/frame_source.h"

namespace qc {
namespace {

struct Entry {
  std::string name;
  // A folder itself, not a link to one.
  bool real_folder = false;
};

// The entries directly inside `folder`; none when it cannot be listed. Each
// entry's kind is asked of the open folder, which also answers for an entry
// whose whole path would be too long to name.
std::vector<Entry> entries_of(const std::string& folder) {
  std::vector<Entry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const bool real_folder =
        ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    entries.push_back({std::string(name), real_folder});
  }
  ::closedir(dir);
  return entries;
}

// Folders a recursive scan leaves alone: hidden ones, and those where file
// servers keep thumbnails and deleted files ("@eaDir", "#recycle",
// "$RECYCLE.BIN").
bool skipped_subfolder(std::string_view name) {
  return name.empty() || std::string_view(".@#$").find(name.front()) != std::string_view::npos;
}

// Whether some source takes the file named `name`.
bool taken_by_a_source(std::string_view name) {
  for (const FrameSource* source : frame_sources()) {
    for (const auto& pattern : source->patterns())
      if (matches_pattern(name, pattern)) return true;
  }
  return false;
}

bool left_out_for_case(std::string_view name) {
  return std::any_of(frame_sources().begin(), frame_sources().end(),
                     [name](const FrameSource* s) { return s->left_out_for_case(name); });
}

// Paths this long or longer cannot be opened by name.
constexpr std::size_t kPathLimit = PATH_MAX;
// How far below the path limit the images are still counted; each level
// holds one open folder.
constexpr int kMaxCountedLevels = 200;

bool is_image_name(std::string_view name) {
  return std::any_of(kImagePatterns.begin(), kImagePatterns.end(),
                     [&](std::string_view p) { return matches_image_pattern(name, p); });
}

// The images in the folder open as `fd` and, by the same rules as the scan,
// its subfolders: found through the open folders, as their paths are too
// long to name. Takes the descriptor.
int count_images_at(int fd, int level, std::set<std::pair<dev_t, ino_t>>& seen) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return 0;
  }
  int count = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (is_image_name(name)) {
      count += 1;
      continue;
    }
    if (level >= kMaxCountedLevels || skipped_subfolder(name)) continue;
    const int sub = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    struct stat st {};
    if (::fstat(sub, &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) {
      ::close(sub);
      continue;
    }
    count += count_images_at(sub, level + 1, seen);
  }
  ::closedir(dir);
  return count;
}

}  // namespace

std::optional<std::string> source_folder_problem(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return folder + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return folder + ": " + std::strerror(ENOTDIR);
  // Listing needs read permission, opening the images inside needs search.
  if (::access(folder.c_str(), R_OK | X_OK) != 0) return folder + ": " + std::strerror(errno);
  return std::nullopt;
}

bool matches_image_pattern(std::string_view name, std::string_view pattern) {
  if (name.starts_with('.') || !pattern.starts_with('*')) return false;
  return name.ends_with(pattern.substr(1));
}

FolderScan scan_source_folders(const std::vector<std::string>& folders, bool recursive) {
  FolderScan scan;
  std::set<std::pair<dev_t, ino_t>> seen;
  const auto first_visit = [&seen](const std::string& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) != 0 || seen.insert({st.st_dev, st.st_ino}).second;
  };
  scan.per_folder.assign(folders.size(), 0);
  for (std::size_t f = 0; f < folders.size(); ++f) {
    if (!first_visit(folders[f])) continue;
    const std::size_t before = scan.images.size();
    // Folders still to list, one of them at a time (no recursion: nesting
    // has no limit).
    std::vector<std::string> pending{folders[f]};
    while (!pending.empty()) {
      const std::string folder = std::move(pending.back());
      pending.pop_back();
      const std::vector<Entry> entries = entries_of(folder);
      // Source by source, pattern by pattern: a name is taken at most once,
      // as the endings of the sources never overlap.
      for (const FrameSource* source : frame_sources()) {
        for (const auto& pattern : source->patterns()) {
          for (const Entry& e : entries) {
            if (!matches_pattern(e.name, pattern)) continue;
            std::string path = path_in(folder, e.name);
            if (path.size() >= kPathLimit)
              scan.too_deep += 1;
            else
              scan.images.push_back(std::move(path));
          }
        }
      }
      for (const Entry& e : entries) {
        if (!taken_by_a_source(e.name) && left_out_for_case(e.name)) scan.left_out += 1;
        if (!recursive || !e.real_folder || skipped_subfolder(e.name)) continue;
        std::string sub = path_in(folder, e.name);
        if (sub.size() >= kPathLimit) {
          // Entered from its parent, whose path is still short enough.
          const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          if (fd < 0) continue;
          const int sub_fd = ::openat(fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          ::close(fd);
          struct stat st {};
          if (sub_fd >= 0 && ::fstat(sub_fd, &st) == 0 && seen.insert({st.st_dev, st.st_ino}).second)
            scan.too_deep += count_images_at(sub_fd, 0, seen);
          else if (sub_fd >= 0)
            ::close(sub_fd);
          continue;
        }
        // A folder mounted inside itself is met again: once is enough.
        if (first_visit(sub)) pending.push_back(std::move(sub));
      }
    }
    scan.per_folder[f] = scan.images.size() - before;
  }
  return scan;
}

std::vector<std::string> scan_image_folders(const std::vector<std::string>& folders, bool recursive) {
  return scan_source_folders(folders, recursive).images;
}

void sort_by_code_point(std::vector<std::string>& paths) {
  // std::string compares its chars as unsigned bytes.
  std::sort(paths.begin(), paths.end());
}

}  // namespace qc
