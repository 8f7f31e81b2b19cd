// Helpers shared by the media tests: a temporary folder, small files, and
// running FFmpeg/ffprobe without a shell.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "video/child_process.h"

namespace qc::test {

namespace fs = std::filesystem;

// Debian's executables, run by absolute path so that the tests never depend
// on the search path.
inline const std::string kFfmpeg = "/usr/bin/ffmpeg";
inline const std::string kFfprobe = "/usr/bin/ffprobe";

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qc_media_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a program to its end; true when it exited with status 0.
inline bool run(const std::vector<std::string>& argv) {
  ChildProcess child(argv, ChildProcess::Input::none, ChildProcess::ErrorOutput::discard);
  return child.wait().success();
}

// ffprobe's answer for `entries` (e.g. "stream=codec_name,width") of the
// selected streams, one value per line.
inline std::vector<std::string> probe(const std::string& file, const std::string& select,
                                      const std::string& entries, bool count_frames = false) {
  const std::string out = file + ".probe.txt";
  std::vector<std::string> argv = {kFfprobe, "-v", "error"};
  if (!select.empty()) argv.insert(argv.end(), {"-select_streams", select});
  if (count_frames) argv.push_back("-count_frames");
  argv.insert(argv.end(),
              {"-show_entries", entries, "-of", "default=noprint_wrappers=1:nokey=1", "-o", out, file});
  std::vector<std::string> values;
  if (!run(argv)) return values;
  std::istringstream lines(read_file(out));
  fs::remove(out);
  for (std::string line; std::getline(lines, line);) values.push_back(line);
  return values;
}

}  // namespace qc::test
