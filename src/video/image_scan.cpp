#include "video/image_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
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

// The entries directly inside `folder`; none when it cannot be listed.
std::vector<Entry> entries_of(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    const bool real_folder = it->symlink_status(kind_ec).type() == fs::file_type::directory;
    entries.push_back({it->path().filename().string(), real_folder && !kind_ec});
  }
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
            if (matches_pattern(e.name, pattern)) scan.images.push_back(path_in(folder, e.name));
          }
        }
      }
      for (const Entry& e : entries) {
        if (!taken_by_a_source(e.name) && left_out_for_case(e.name)) scan.left_out += 1;
        if (!recursive || !e.real_folder || skipped_subfolder(e.name)) continue;
        // A folder mounted inside itself is met again: once is enough.
        std::string sub = path_in(folder, e.name);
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
