// Finds the FFmpeg executable that a synthesis job runs.
//
// Errors are thrown as std::runtime_error whose what() is the reason text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qc {

// The directory that holds the running executable.
std::filesystem::path executable_dir();

// Tries "ffmpeg", "ffmpeg-osx-v4.2.2", "ffmpeg-osx64-v4.2.2" and "ffmpeg.exe"
// in `resource_dir`, in that order; the first that is a regular file gets
// mode 755 (a failure of that is ignored) and is the result when it is
// executable then. Entries of other kinds are passed over and left as they
// are. Otherwise an executable "ffmpeg" is searched in the ':'-separated
// `search_path`.
// Throws when neither yields one.
std::string locate_ffmpeg(const std::filesystem::path& resource_dir, std::string_view search_path);

// locate_ffmpeg(executable_dir(), $PATH).
std::string locate_ffmpeg();

// The ffprobe beside the FFmpeg that locate_ffmpeg() finds, which reads
// what a recording holds. Throws when there is none.
std::string locate_ffprobe();

}  // namespace qc
