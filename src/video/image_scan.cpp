#include "video/image_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "base/safe_file.h"

namespace qc {
namespace {

// Entry names directly inside `folder`; empty when it cannot be listed.
std::vector<std::string> entry_names(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// A name ending in an image extension in any letter case, ".jpg" or ".Jpeg".
bool has_image_extension_in_any_case(std::string_view name) {
  if (name.starts_with('.')) return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "jpg" || ext == "jpeg" || ext == "png";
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

FolderScan scan_source_folders(const std::vector<std::string>& folders) {
  FolderScan scan;
  std::set<std::pair<dev_t, ino_t>> seen;
  scan.per_folder.assign(folders.size(), 0);
  for (std::size_t f = 0; f < folders.size(); ++f) {
    const std::string& folder = folders[f];
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second) continue;
    const std::size_t before = scan.images.size();
    const std::vector<std::string> names = entry_names(folder);
    for (std::string_view pattern : kImagePatterns) {
      for (const std::string& name : names) {
        if (matches_image_pattern(name, pattern)) scan.images.push_back(path_in(folder, name));
      }
    }
    for (const std::string& name : names) {
      const bool taken = std::any_of(kImagePatterns.begin(), kImagePatterns.end(),
                                     [&](std::string_view p) { return matches_image_pattern(name, p); });
      if (!taken && has_image_extension_in_any_case(name)) scan.left_out += 1;
    }
    scan.per_folder[f] = scan.images.size() - before;
  }
  return scan;
}

std::vector<std::string> scan_image_folders(const std::vector<std::string>& folders) {
  return scan_source_folders(folders).images;
}

void sort_by_code_point(std::vector<std::string>& paths) {
  // std::string compares its chars as unsigned bytes.
  std::sort(paths.begin(), paths.end());
}

}  // namespace qc
