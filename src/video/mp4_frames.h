// What a finished MP4 file holds, read from its boxes without decoding: the
// check that a video the encoder reported done really is one before it
// takes the place of an older file.
#pragma once

#include <optional>
#include <string>

namespace qc {

// The number of samples (frames) of the first video track of the MP4 file
// at `path`; absent when the file cannot be read or is no MP4 with a video
// track (empty, cut off before its index, something else).
std::optional<long long> mp4_video_frame_count(const std::string& path);

}  // namespace qc
