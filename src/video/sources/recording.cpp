// Recorded video (.mp4, .mov, .mkv, .avi, .ts) through the FFmpeg
// executables: ffprobe reads once what a recording holds (its size, length,
// start and keyframe spacing); each frame is then one FFmpeg run that seeks
// to its time, decodes one picture, scales it to the size asked for and
// hands it over raw on a pipe. Seeking per frame keeps memory at one frame
// and lets the frame loop's read-ahead decode several at once; when frames
// are further apart than the keyframes, only keyframes are decoded.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "video/child_process.h"
#include "video/ffmpeg_locator.h"
#include "video/image_loader.h"
#include "video/sources/kinds.h"

namespace qc::sources {
namespace {

// How far into a recording ffprobe looks for the keyframe spacing.
constexpr const char* kKeyframeSpan = "%+35";
// The most bytes of ffprobe output read (its packets of 35 s: far less).
constexpr std::size_t kMaxProbeOutput = 8u << 20;

// The longest recording taken: a week of a camera's footage in one file.
constexpr double kMaxRecordingSeconds = 7 * 24 * 3600.0;

struct Probe {
  std::string error;  // empty when the recording can be read
  ImageSize size;
  double duration = 0;  // seconds
  // The start of the recording from its container, in Unix seconds.
  std::optional<std::int64_t> created;
  // The longest gap between keyframes found at its start; 0 when fewer
  // than two were found.
  double keyframe_gap = 0;
  std::int64_t modified = 0;  // Unix seconds
};

// Unix seconds of an ISO 8601 UTC time ("2026-11-05T07:00:00.000000Z").
std::optional<std::int64_t> parse_utc(const std::string& text) {
  WallFields f;
  char t = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &f.year, &f.month, &f.day, &t, &f.hour, &f.minute,
                  &f.second) != 7 ||
      (t != 'T' && t != ' ') || !valid_wall_fields(f) || f.year < 1971)
    return std::nullopt;
  // Wall-clock seconds read as UTC are Unix seconds.
  return make_wall_time(f);
}

double parse_seconds(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && std::isfinite(value) ? value : 0.0;
}

Probe run_probe(const std::string& path) {
  Probe probe;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    probe.error = std::strerror(errno);
    return probe;
  }
  if (!S_ISREG(st.st_mode)) {
    probe.error = S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file";
    return probe;
  }
  probe.modified = st.st_mtim.tv_sec;
  std::string out;
  try {
    // "file:" keeps a name such as "concat:x.mp4" a file name.
    ChildProcess child(
        {locate_ffprobe(), "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=width,height:format=duration:format_tags=creation_time:packet=pts_time,flags",
         "-read_intervals", kKeyframeSpan, "-of", "default=noprint_wrappers=1", "file:" + path},
        ChildProcess::Input::none, ChildProcess::ErrorOutput::keep_tail, ChildProcess::Output::pipe);
    char buf[65536];
    while (const std::size_t n = child.read_output(buf, sizeof buf)) {
      if (out.size() < kMaxProbeOutput) out.append(buf, n);
    }
    const ChildExit exit = child.wait();
    if (!exit.success()) {
      const std::string tail = child.error_tail();
      probe.error = "cannot be read as a recording" + (tail.empty() ? "" : ": " + tail);
      return probe;
    }
  } catch (const std::exception& e) {
    probe.error = e.what();
    return probe;
  }
  std::vector<double> keyframes;
  std::optional<double> pts;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "width") probe.size.width = std::atoi(value.c_str());
    if (key == "height") probe.size.height = std::atoi(value.c_str());
    if (key == "duration") probe.duration = parse_seconds(value);
    if (key == "TAG:creation_time") probe.created = parse_utc(value);
    if (key == "pts_time") pts = value == "N/A" ? std::nullopt : std::optional<double>(parse_seconds(value));
    if (key == "flags" && value.find('K') != std::string::npos && pts) keyframes.push_back(*pts);
  }
  for (std::size_t i = 1; i < keyframes.size(); ++i)
    probe.keyframe_gap = std::max(probe.keyframe_gap, keyframes[i] - keyframes[i - 1]);
  if (probe.size.width <= 0 || probe.size.height <= 0) {
    probe.error = "has no video stream";
  } else if (!(probe.duration > 0)) {
    probe.error = "is a recording of 0 s";
  } else if (probe.duration > kMaxRecordingSeconds) {
    // A length no camera writes in one file (a damaged or forged header):
    // listing its frames would fill the memory.
    probe.error = "declares a length of " + std::to_string(std::llround(std::min(probe.duration, 1e18))) +
                  " s, more than the 7 days a recording may last";
  }
  return probe;
}

// Each recording is probed once while it stays the same file.
Probe probe_of(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::pair<std::pair<std::int64_t, std::int64_t>, Probe>> cache;
  struct stat st {};
  const bool known = ::stat(path.c_str(), &st) == 0;
  const std::pair<std::int64_t, std::int64_t> stamp{
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, st.st_size};
  if (known) {
    std::lock_guard lock(mutex);
    const auto it = cache.find(path);
    if (it != cache.end() && it->second.first == stamp) return it->second.second;
  }
  Probe probe = run_probe(path);
  if (known) {
    std::lock_guard lock(mutex);
    cache[path] = {stamp, probe};
  }
  return probe;
}

Probe readable_probe(const std::string& path) {
  Probe probe = probe_of(path);
  if (!probe.error.empty()) throw std::runtime_error(probe.error);
  return probe;
}

// A frame id whose frame may be the keyframe at or before its time ends
// in "k".
bool keyframe_serves(std::string_view id) { return id.ends_with('k'); }

std::string seconds_text(std::int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return text;
}

class Recordings final : public FrameSource {
 public:
  std::string_view kind_of(std::string_view /*path*/) const override { return "recording"; }
  bool is_recording() const override { return true; }
  std::vector<Pattern> patterns() const override {
    return {{".mp4", true}, {".mov", true}, {".mkv", true}, {".avi", true}, {".ts", true}};
  }

  std::vector<std::string> frames(const std::string& path, const FrameListing& listing) const override {
    const Probe probe = probe_of(path);
    const double every = listing.every_seconds;
    if (!probe.error.empty() || !(every > 0)) return {path};
    // Frames further apart than the keyframes need no other frame decoded.
    const bool keyframes = probe.keyframe_gap > 0 && every > probe.keyframe_gap;
    std::vector<std::string> ids;
    for (std::int64_t k = 0;; ++k) {
      const double at = static_cast<double>(k) * every;
      if (at >= probe.duration) break;
      std::string id = recording_frame_id(path, std::llround(at * 1000));
      if (keyframes) id.push_back('k');
      ids.push_back(std::move(id));
    }
    return ids;
  }

  std::optional<CaptureTime> capture_time(const std::string& id,
                                          const std::vector<TimeSource>& sources) const override {
    const FrameId frame = parse_frame_id(id);
    const Probe probe = probe_of(frame.path);
    if (!probe.error.empty() || !frame.at_ms) return read_capture_time(frame.path, sources);
    const std::int64_t offset = *frame.at_ms / 1000;
    // The recording's start: its container's, else the time in its name,
    // else its last change less its length.
    const auto exact = [&](std::int64_t start, TimeSource source) -> std::optional<CaptureTime> {
      const auto when = local_wall_time(start + offset);
      if (!when) return std::nullopt;
      return CaptureTime{time_of_day_of(*when), *when, start + offset, source, false};
    };
    if (probe.created) return exact(*probe.created, TimeSource::exif);
    if (const auto named = capture_time_from_path(frame.path)) {
      const WallTime when = named->when + offset;
      const std::int64_t moment =
          named->unix_seconds ? *named->unix_seconds + offset : static_cast<std::int64_t>(local_moment(when));
      return CaptureTime{time_of_day_of(when), when, moment, TimeSource::name, !named->unix_seconds};
    }
    return exact(probe.modified - std::llround(probe.duration), TimeSource::file);
  }

  ImageSize size(const std::string& id) const override {
    const ImageSize size = readable_probe(parse_frame_id(id).path).size;
    check_declared_size(size);
    return size;
  }

  DecodedFrame decode(const std::string& id, ImageSize scaled_to) const override {
    const FrameId frame = parse_frame_id(id);
    const Probe probe = readable_probe(frame.path);
    check_declared_size(probe.size);
    ImageSize out = probe.size;
    if (scaled_to.width > 0 && scaled_to.height > 0 && scaled_to.width < out.width &&
        scaled_to.height < out.height)
      out = scaled_to;
    const bool keyframe = keyframe_serves(id);
    std::vector<std::string> argv{locate_ffmpeg(), "-v", "error", "-nostdin", "-noautorotate"};
    if (keyframe) argv.insert(argv.end(), {"-skip_frame", "nokey", "-noaccurate_seek"});
    argv.insert(argv.end(), {"-ss", seconds_text(frame.at_ms.value_or(0)), "-i", "file:" + frame.path, "-map",
                             "0:v:0", "-frames:v", "1", "-an", "-sn", "-dn",
                             // The frame as decoded, even one before the time asked.
                             "-vsync", "passthrough"});
    if (out.width != probe.size.width || out.height != probe.size.height) {
      argv.insert(argv.end(), {"-vf", "scale=" + std::to_string(out.width) + ":" +
                                          std::to_string(out.height) + ":flags=area"});
    }
    argv.insert(argv.end(), {"-pix_fmt", "rgb24", "-f", "rawvideo", "pipe:1"});
    ChildProcess child(argv, ChildProcess::Input::none, ChildProcess::ErrorOutput::keep_tail,
                       ChildProcess::Output::pipe);
    cv::Mat rgb(out.height, out.width, CV_8UC3);
    const bool whole = child.read_output_fully(rgb.data, rgb.total() * rgb.elemSize());
    const ChildExit exit = child.wait();
    if (!whole || !exit.success()) {
      const std::string tail = child.error_tail();
      throw std::runtime_error("no frame at " + seconds_text(frame.at_ms.value_or(0)) + " s" +
                               (tail.empty() ? "" : ": " + tail));
    }
    return {std::move(rgb), keyframe ? DecodeRoute::keyframe : DecodeRoute::any_frame};
  }

  long long memory_need(ImageSize stored, ImageSize scaled_to) const override {
    // Here only the frame handed over; the decoder's own buffers live in
    // FFmpeg's process.
    const ImageSize out = scaled_to.width > 0 ? scaled_to : stored;
    return static_cast<long long>(out.width) * out.height * 3;
  }
};

}  // namespace

const FrameSource& recordings() {
  static const Recordings source;
  return source;
}

}  // namespace qc::sources
