// Where the frames of a time-lapse come from. Every kind of file the scan
// takes (JPEG and PNG stills, RAW stills, HEIF stills, recorded video) is a
// FrameSource: it names the files it claims, lists each file's frames (a
// still gives one, a recording one per stretch of recording time), gives
// each frame's capture time and size, and decodes a frame at a reduced
// size. The scan, the plan, the frame loop and the tab's summary ask the
// sources, never a kind by name, so that a new kind is one more source.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "video/capture_time.h"
#include "video/image_size.h"

namespace qc {

// A frame's id: a still's is its path; a frame of a recording is the
// recording's path, a NUL (the one byte no path can hold) and the frame's
// time from the start of the recording in milliseconds.
std::string recording_frame_id(const std::string& path, std::int64_t at_ms);
struct FrameId {
  std::string path;
  std::optional<std::int64_t> at_ms;  // absent for a still
};
FrameId parse_frame_id(std::string_view id);
// The file name of the frame's file, with the frame's time for a frame of
// a recording ("clip.mp4 at 0:01:00"), for log lines.
std::string frame_display_name(std::string_view id);
// A time into a recording as H:MM:SS ("0:01:00"), to the second below.
std::string recording_time_text(std::int64_t ms);
// The same with the path below the first of `folders` that holds the file
// ("20261101/1200.jpg"), where date folders give every day the same names.
std::string frame_display_name(std::string_view id, const std::vector<std::string>& folders);

// How a frame was decoded, for the summary's count of the paths taken.
enum class DecodeRoute : unsigned char {
  decoded,    // the file's only picture (JPEG, PNG, HEIF)
  preview,    // a RAW's embedded preview
  half_size,  // a RAW decoded at half its size
  full_size,  // a RAW decoded whole
  keyframe,   // a recording's nearest keyframe at or before the time
  any_frame,  // a recording's frame at the time, decoded from its keyframe
};

struct DecodedFrame {
  cv::Mat rgb;  // CV_8UC3, R, G, B
  DecodeRoute route = DecodeRoute::decoded;
};

// What a listing of a recording's frames asks for.
struct FrameListing {
  // One frame per this many seconds of recording time.
  double every_seconds = 60;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;

  // The word the summary counts this file under ("JPEG", "PNG", "RAW",
  // "HEIF"); recordings are counted as such.
  virtual std::string_view kind_of(std::string_view path) const = 0;
  virtual bool is_recording() const { return false; }

  // The name endings the scan takes for this source, in the order it lists
  // them; each ending is matched in any letter case when `any_case`.
  struct Pattern {
    std::string_view ending;  // ".jpg"
    bool any_case = true;
  };
  virtual std::vector<Pattern> patterns() const = 0;
  // A name of this kind that no pattern takes for its letter case alone.
  virtual bool left_out_for_case(std::string_view /*name*/) const { return false; }

  // The frames of the file at `path`, in time order. A still gives its
  // path. A file whose frames cannot be listed gives its path as well, so
  // that the frame loop reports why for that file and goes on.
  virtual std::vector<std::string> frames(const std::string& path, const FrameListing& /*listing*/) const {
    return {path};
  }
  // The frame's capture time from the first of `sources` that has one.
  // Never throws.
  virtual std::optional<CaptureTime> capture_time(const std::string& id,
                                                  const std::vector<TimeSource>& sources) const {
    return read_capture_time(id, sources);
  }
  // The frame's size as stored, without decoding its pixels. Throws
  // std::runtime_error (the reason in what()) when it cannot be read or is
  // larger than an image may be.
  virtual ImageSize size(const std::string& id) const = 0;
  // The frame's pixels, reduced towards `scaled_to` (ignored while a side
  // is 0) but never below it, for a caller that resizes to that size
  // anyway; at full size when it cannot be reduced. The size is checked
  // before any decoding. Throws std::runtime_error (the reason in what()).
  virtual DecodedFrame decode(const std::string& id, ImageSize scaled_to) const = 0;
  // The frame's mean BT.601 luma measured more cheaply than from a whole
  // decode, where the kind allows; absent otherwise. Throws as decode.
  virtual std::optional<double> quick_luma(const std::string& /*id*/) const { return std::nullopt; }
  // Bytes the decode of a frame of `stored` size towards `scaled_to` holds
  // at its peak.
  virtual long long memory_need(ImageSize stored, ImageSize scaled_to) const = 0;
};

// Every source, in the order the scan asks them.
const std::vector<const FrameSource*>& frame_sources();
// The source whose patterns take the file of a path or frame id; a name no
// source takes goes to the still images' source, which tells JPEG and PNG
// by their content.
const FrameSource& source_of(std::string_view id);

// Whether `name` ends with `pattern.ending` (in any letter case when the
// pattern says so) and has more before it; names beginning with "." never
// match.
bool matches_pattern(std::string_view name, const FrameSource::Pattern& pattern);

// A file opened for reading after a check that it is a regular file (the
// open never waits on a named pipe), for libraries that open files by
// name: name() names this very file. Throws std::runtime_error with the
// reason.
class OpenedRegularFile {
 public:
  explicit OpenedRegularFile(const std::string& path);
  ~OpenedRegularFile();
  OpenedRegularFile(const OpenedRegularFile&) = delete;
  OpenedRegularFile& operator=(const OpenedRegularFile&) = delete;
  std::string name() const { return "/proc/self/fd/" + std::to_string(fd_); }
  long long size() const { return size_; }

 private:
  int fd_ = -1;
  long long size_ = 0;
};

// Throws std::runtime_error when decoding a frame needs more than
// kMaxDecodeBytes.
inline constexpr long long kMaxDecodeBytes = 1LL << 30;
void check_memory_need(long long bytes);

// The frame ids of `files` in order, and for each the index of its file.
struct FrameList {
  std::vector<std::string> ids;
  std::vector<std::size_t> file_index;
};
FrameList list_frames(const std::vector<std::string>& files, const FrameListing& listing);

// The size, pixels and quick luma of a frame through its source.
ImageSize frame_size(const std::string& id);
DecodedFrame decode_frame(const std::string& id, ImageSize scaled_to = {});
std::optional<double> frame_quick_luma(const std::string& id);

// How many files of each kind, and how their frames were decoded.
struct SourceCounts {
  // (kind, files) in the order of first sight, recordings not among them.
  std::vector<std::pair<std::string, std::size_t>> stills;
  std::size_t recordings = 0;
  std::size_t frames = 0;
  // RAW frames decoded from their previews.
  std::size_t raw_from_previews = 0;
};
SourceCounts count_sources(const std::vector<std::string>& files, std::size_t frames);
// Whether any file is other than a JPEG or PNG.
bool has_other_kinds(const SourceCounts& counts);

}  // namespace qc
