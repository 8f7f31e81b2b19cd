/*
 * Makes a unique folder with mkdtemp and removes it recursively on destruction, ignoring errors.
 * files_open_by counts descriptor links under /proc that point straight into that folder.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qc::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "qc-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the buffer becomes the path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::set<std::string> TempDir::names() const {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(path_)) out.insert(entry.path().filename().string());
  return out;
}

int TempDir::files_open_by(pid_t pid) const {
  std::error_code ec;
  // Canonical, so a temporary folder reached through a symlink still matches the resolved link
  // targets.
  const std::string inside = fs::canonical(path_, ec).string() + "/";
  if (ec) return 0;
  int count = 0;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    // No slash after the prefix keeps only direct entries.
    if (!ec && target.starts_with(inside) && target.find('/', inside.size()) == std::string::npos) ++count;
  }
  return count;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qc::test
