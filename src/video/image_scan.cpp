#include "video/image_scan.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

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

}  // namespace

bool matches_image_pattern(std::string_view name, std::string_view pattern) {
  if (name.starts_with('.') || !pattern.starts_with('*')) return false;
  return name.ends_with(pattern.substr(1));
}

std::vector<std::string> scan_image_folders(const std::vector<std::string>& folders) {
  std::vector<std::string> paths;
  for (const std::string& folder : folders) {
    const std::vector<std::string> names = entry_names(folder);
    for (std::string_view pattern : kImagePatterns) {
      for (const std::string& name : names) {
        if (matches_image_pattern(name, pattern)) paths.push_back(path_in(folder, name));
      }
    }
  }
  return paths;
}

void sort_by_code_point(std::vector<std::string>& paths) {
  // std::string compares its chars as unsigned bytes.
  std::sort(paths.begin(), paths.end());
}

}  // namespace qc
