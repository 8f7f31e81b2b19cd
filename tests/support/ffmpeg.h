// The FFmpeg and ffprobe executables found when the build was configured,
// and what the media tests ask of them.
#pragma once

#include <string>
#include <vector>

namespace qc::test {

// Absolute paths, so that no test depends on the search path.
const std::string& ffmpeg_path();
const std::string& ffprobe_path();

// Runs a program to its end; true when it exited with status 0.
bool succeeds(const std::vector<std::string>& argv);

// ffprobe's answer for `entries` (e.g. "stream=codec_name,width") of the
// streams `select` picks ("v", "a:0"; empty for all), one value per line;
// empty when ffprobe fails. `count_frames` decodes the whole file so that
// nb_read_frames is filled in.
std::vector<std::string> probe(const std::string& file, const std::string& select, const std::string& entries,
                               bool count_frames = false);

// Frames counted by decoding the whole file; -1 when ffprobe cannot read it.
int decoded_frame_count(const std::string& video);

// Mean grey level of every frame of `video` (frames of width x height).
std::vector<double> frame_levels(const std::string& video, int width, int height);

// A sine tone of `seconds` written to `path` (format by its extension).
bool make_tone(const std::string& path, int seconds);

}  // namespace qc::test
