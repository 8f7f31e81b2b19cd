#include "video/ffmpeg_locator.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace qc {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPossibleNames[] = {"ffmpeg", "ffmpeg-osx-v4.2.2", "ffmpeg-osx64-v4.2.2", "ffmpeg.exe"};

bool is_executable_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

fs::path executable_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

std::string locate_ffmpeg(const fs::path& resource_dir, std::string_view search_path) {
  for (const char* name : kPossibleNames) {
    const fs::path candidate = resource_dir / name;
    // Only a regular file can be run: a folder, device or pipe of that name
    // is passed over, and its mode is never touched.
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
    fs::permissions(candidate, fs::perms(0755), fs::perm_options::replace, ec);
    // The change may fail (a read-only or immutable file): a file that is
    // executable all the same is still the one.
    if (is_executable_file(candidate)) return candidate.string();
  }
  // Empty elements are skipped rather than read as the current directory: a
  // working directory is no place to pick an executable from.
  std::size_t begin = 0;
  while (begin <= search_path.size()) {
    auto end = search_path.find(':', begin);
    if (end == std::string_view::npos) end = search_path.size();
    const auto dir = search_path.substr(begin, end - begin);
    if (!dir.empty()) {
      const fs::path candidate = fs::path(std::string(dir)) / "ffmpeg";
      if (is_executable_file(candidate)) return candidate.string();
    }
    begin = end + 1;
  }
  throw std::runtime_error("FFmpeg not found: no ffmpeg in " + resource_dir.string() +
                           " and no executable ffmpeg on the search path");
}

std::string locate_ffmpeg() {
  const char* path = std::getenv("PATH");
  return locate_ffmpeg(executable_dir(), path ? path : "");
}

std::string locate_ffprobe() {
  const fs::path beside = fs::path(locate_ffmpeg()).parent_path() / "ffprobe";
  if (is_executable_file(beside)) return beside.string();
  throw std::runtime_error("FFmpeg's ffprobe not found beside " + beside.parent_path().string() +
                           "/ffmpeg: recordings cannot be read");
}

}  // namespace qc
