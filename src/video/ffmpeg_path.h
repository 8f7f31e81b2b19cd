// How a file's path is handed to FFmpeg.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace qc {

// FFmpeg reads "06:30.mp4" as a protocol and "-dash.mp4" as an option; the
// "file:" protocol on an absolute path is always read as that file.
inline std::string ffmpeg_file_argument(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return "file:" + (ec ? path : absolute.string());
}

}  // namespace qc
