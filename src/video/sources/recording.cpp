// Recorded video (.mp4, .mov, .mkv, .avi, .ts) through the FFmpeg
// executables: ffprobe reads once what a recording holds (its size, length,
// start and keyframe spacing); each frame is then one FFmpeg run that seeks
// to its time, decodes one picture, scales it to the size asked for and
// hands it over raw on a pipe. Seeking per frame keeps memory at one frame
// and lets the frame loop's read-ahead decode several at once; when frames
// are further apart than the keyframes, only keyframes are decoded.
//
// Every run also reports where the frames it decoded lie (FFmpeg's showinfo
// filter, on standard error), and a frame is only taken when it lies where
// it was asked for: a keyframe from before the frame before (keyframes that
// stop past the probed start, a file shorter than its header says) gives way
// to decoding up to the exact time, and a frame past the recording's real
// end is that frame's error instead of a copy of another frame.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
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

// How far before a frame's time a second seek starts when the first one
// finds no frame there, or one too late (an MPEG-TS near its end, or
// anywhere when its seek lands on the keyframe after the time), at most.
constexpr double kSeekBack = 5;

struct Probe {
  std::string error;  // empty when the recording can be read
  ImageSize size;
  double duration = 0;  // seconds
  // The start of the recording from its container, in Unix seconds.
  std::optional<std::int64_t> created;
  // The longest gap between keyframes found at its start; 0 when fewer
  // than two were found.
  double keyframe_gap = 0;
  // The mean time between frames; 0 when unknown.
  double frame_interval = 0;
  std::int64_t modified = 0;  // Unix seconds
};

// Unix seconds of an ISO 8601 time as containers write it: UTC with or
// without a "Z" ("2026-11-05T07:00:00.000000Z"), or with the zone's offset
// ("2026-11-05T08:00:00+0100", "+01:00").
std::optional<std::int64_t> parse_creation_time(const std::string& text) {
  WallFields f;
  char t = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &f.year, &f.month, &f.day, &t, &f.hour,
                  &f.minute, &f.second, &used) != 7 ||
      (t != 'T' && t != ' ') || !valid_wall_fields(f) || f.year < 1971)
    return std::nullopt;
  std::string_view zone = std::string_view(text).substr(static_cast<std::size_t>(used));
  if (zone.starts_with('.')) {
    zone.remove_prefix(1);
    while (!zone.empty() && zone.front() >= '0' && zone.front() <= '9') zone.remove_prefix(1);
  }
  const auto digits2 = [&zone](std::size_t at) {
    return zone.size() >= at + 2 && zone[at] >= '0' && zone[at] <= '9' && zone[at + 1] >= '0' &&
                   zone[at + 1] <= '9'
               ? std::optional<int>((zone[at] - '0') * 10 + (zone[at + 1] - '0'))
               : std::nullopt;
  };
  std::int64_t offset = 0;
  if (zone.starts_with('+') || zone.starts_with('-')) {
    // "+01", "+0100" or "+01:00".
    const bool colon = zone.size() == 6 && zone[3] == ':';
    const auto hours = digits2(1);
    const auto minutes = zone.size() == 3 ? std::optional<int>(0) : digits2(colon ? 4 : 3);
    if ((zone.size() != 3 && zone.size() != (colon ? 6u : 5u)) || !hours || !minutes || *hours > 14 ||
        *minutes > 59)
      return std::nullopt;
    offset = (zone[0] == '-' ? -1 : 1) * (*hours * 3600 + *minutes * 60);
  } else if (!zone.empty() && zone != "Z" && zone != "z") {
    return std::nullopt;
  }
  // Wall-clock seconds read as UTC are Unix seconds; the zone's wall clock
  // is ahead of UTC by its offset.
  return make_wall_time(f) - offset;
}

double parse_seconds(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && std::isfinite(value) ? value : 0.0;
}

// "30000/1001" as seconds per frame; 0 when unknown ("0/0").
double frame_interval_of(const std::string& rate) {
  double num = 0;
  double den = 0;
  if (std::sscanf(rate.c_str(), "%lf/%lf", &num, &den) != 2 || !(num > 0) || !(den > 0)) return 0;
  const double interval = den / num;
  return std::isfinite(interval) ? interval : 0;
}

// Whether ffprobe's name for a container is that of a single picture
// ("jpeg_pipe", "png_pipe", "image2").
bool picture_format(const std::string& name) { return name.ends_with("_pipe") || name == "image2"; }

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
    // "file:" keeps a name such as "concat:x.mp4" a file name; "V" takes
    // no cover picture for a video stream.
    ChildProcess child(
        {locate_ffprobe(), "-v", "error", "-select_streams", "V:0", "-show_entries",
         "stream=width,height,avg_frame_rate:format=duration,format_name:format_tags=creation_time:packet="
         "pts_time,flags",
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
  std::string format;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    // Tags keep their container's letter case (Matroska's "CREATION_TIME").
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string value = line.substr(eq + 1);
    if (key == "width") probe.size.width = std::atoi(value.c_str());
    if (key == "height") probe.size.height = std::atoi(value.c_str());
    if (key == "duration") probe.duration = parse_seconds(value);
    if (key == "avg_frame_rate") probe.frame_interval = frame_interval_of(value);
    if (key == "format_name") format = value;
    if (key == "tag:creation_time") probe.created = parse_creation_time(value);
    if (key == "pts_time") pts = value == "N/A" ? std::nullopt : std::optional<double>(parse_seconds(value));
    if (key == "flags" && value.find('K') != std::string::npos && pts) keyframes.push_back(*pts);
  }
  for (std::size_t i = 1; i < keyframes.size(); ++i)
    probe.keyframe_gap = std::max(probe.keyframe_gap, keyframes[i] - keyframes[i - 1]);
  if (picture_format(format)) {
    probe.error = "is not a recording: it holds a single picture";
  } else if (probe.size.width <= 0 || probe.size.height <= 0) {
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

// What is known of a recording while it stays the same file (its
// modification time to the nanosecond and its size).
template <typename T>
class PerRecording {
 public:
  using Stamp = std::pair<std::int64_t, std::int64_t>;
  std::optional<T> find(const std::string& path) const {
    const auto stamp = stamp_of(path);
    if (!stamp) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto it = known_.find(path);
    if (it == known_.end() || it->second.first != *stamp) return std::nullopt;
    return it->second.second;
  }
  void keep(const std::string& path, const std::optional<Stamp>& stamp, T value) {
    if (!stamp) return;
    std::lock_guard lock(mutex_);
    known_[path] = {*stamp, std::move(value)};
  }
  static std::optional<Stamp> stamp_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Stamp{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                 st.st_size};
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<Stamp, T>> known_;
};

// Each recording is probed once while it stays the same file.
PerRecording<Probe>& probes() {
  static PerRecording<Probe> known;
  return known;
}

Probe probe_of(const std::string& path) {
  if (auto known = probes().find(path)) return std::move(*known);
  const auto stamp = PerRecording<Probe>::stamp_of(path);
  Probe probe = run_probe(path);
  probes().keep(path, stamp, probe);
  return probe;
}

// Where a recording's last frame lies, in seconds, once a frame past it was
// asked for: later frames fail at once.
PerRecording<double>& real_ends() {
  static PerRecording<double> known;
  return known;
}

// Recordings whose seek was found to land after the time asked (MPEG-TS):
// their frames seek from earlier at once.
PerRecording<bool>& late_seeks() {
  static PerRecording<bool> known;
  return known;
}

Probe readable_probe(const std::string& path) {
  Probe probe = probe_of(path);
  if (!probe.error.empty()) throw std::runtime_error(probe.error);
  return probe;
}

// A frame of a recording as its id asks for it. The id of a frame that the
// keyframe at or before its time may give ends in "k" and the time from the
// frame before in milliseconds, which that keyframe must lie within.
struct FrameAsk {
  std::string path;
  std::int64_t at_ms = 0;
  std::optional<std::int64_t> keyframe_span_ms;
};

FrameAsk parse_ask(std::string_view id) {
  const FrameId frame = parse_frame_id(id);
  FrameAsk ask{frame.path, frame.at_ms.value_or(0), std::nullopt};
  const auto k = id.find('k', id.find('\0'));
  if (frame.at_ms && k != std::string_view::npos) {
    std::int64_t span = 0;
    for (const char c : id.substr(k + 1)) span = span * 10 + (c - '0');
    ask.keyframe_span_ms = span;
  }
  return ask;
}

std::int64_t ms_of(double seconds) { return static_cast<std::int64_t>(std::floor(seconds * 1000)); }

std::string seconds_text(std::int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return text;
}

// Where one FFmpeg run seeks.
struct Seek {
  double input_at = 0;     // the demuxer seeks here, in seconds
  bool keyframes = false;  // only keyframes, the one at or before input_at first
  // Frames before input_at + this are decoded but not handed over; 0: none.
  double output_after = 0;
};

struct FrameRun {
  bool delivered = false;
  // Where each frame decoded lies in the recording, in seconds (NaN for a
  // frame without a time), in decoding order.
  std::vector<double> seen;
  // Where the frame handed over lies.
  double at = std::numeric_limits<double>::quiet_NaN();
  std::string errors;  // FFmpeg's error lines
};

// Reads one line FFmpeg logged at "level+info": showinfo's line of a frame
// ("[Parsed_showinfo_0 @ 0x..] [info] n:   0 pts:  12800 pts_time:1 ..."),
// whose time is from the seek, or an error.
void read_log_line(const std::string& line, double input_at, FrameRun& run, std::deque<std::string>& errors) {
  if (line.find("] [info] n:") != std::string::npos) {
    const auto at = line.find(" pts_time:");
    if (at == std::string::npos) return;
    const char* text = line.c_str() + at + 10;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    run.seen.push_back(end != text && std::isfinite(value) ? input_at + value
                                                           : std::numeric_limits<double>::quiet_NaN());
    return;
  }
  for (const char* level : {"[error] ", "[fatal] ", "[panic] "}) {
    const auto at = line.find(level);
    if (at == std::string::npos) continue;
    errors.push_back(line.substr(at + std::strlen(level)));
    if (errors.size() > 6) errors.pop_front();
    return;
  }
}

// One FFmpeg run that hands over the first frame `seek` finds, as `rgb`
// (scaled to its size).
FrameRun run_ffmpeg(const std::string& path, const Seek& seek, cv::Mat& rgb) {
  std::vector<std::string> argv{locate_ffmpeg(), "-loglevel", "level+info",   "-hide_banner",
                                "-nostats",      "-nostdin",  "-noautorotate"};
  if (seek.keyframes) argv.insert(argv.end(), {"-skip_frame", "nokey", "-noaccurate_seek"});
  argv.insert(argv.end(), {"-ss", seconds_text(ms_of(seek.input_at)), "-i", "file:" + path, "-map", "0:V:0"});
  if (seek.output_after > 0) argv.insert(argv.end(), {"-ss", seconds_text(ms_of(seek.output_after))});
  // The frame as decoded, even one before the time asked.
  argv.insert(argv.end(), {"-frames:v", "1", "-an", "-sn", "-dn", "-vsync", "passthrough"});
  // Always scaled: a recording whose picture size changes midway (segments
  // joined) would otherwise hand over pictures of another byte count.
  const std::string filters = "showinfo=checksum=0,scale=" + std::to_string(rgb.cols) + ":" +
                              std::to_string(rgb.rows) + ":flags=area";
  argv.insert(argv.end(), {"-vf", filters, "-pix_fmt", "rgb24", "-f", "rawvideo", "pipe:1"});
  FrameRun run;
  std::deque<std::string> errors;
  ChildProcess child(argv, ChildProcess::Input::none, ChildProcess::ErrorOutput::keep_tail,
                     ChildProcess::Output::pipe, [&](const std::string& line) {
                       read_log_line(line, seek.input_at, run, errors);
                       return false;
                     });
  const bool whole = child.read_output_fully(rgb.data, rgb.total() * rgb.elemSize());
  run.delivered = child.wait().success() && whole;
  for (const std::string& e : errors) run.errors += (run.errors.empty() ? "" : "; ") + e;
  if (run.delivered) {
    // The first frame not dropped before the output's start (showinfo sees
    // the frames before it is applied); half a millisecond for the rounding
    // of the times. Without one, the first frame decoded.
    const double first = seek.output_after > 0 ? seek.input_at + seek.output_after - 0.0005
                                               : -std::numeric_limits<double>::infinity();
    for (const double at : run.seen) {
      if (!(at < first)) {
        run.at = at;
        break;
      }
    }
  }
  return run;
}

std::optional<double> last_time_seen(const FrameRun& run) {
  for (auto it = run.seen.rbegin(); it != run.seen.rend(); ++it)
    if (std::isfinite(*it)) return *it;
  return std::nullopt;
}

[[noreturn]] void past_end(double end) {
  throw std::runtime_error("past the end of the recording at " + recording_time_text(ms_of(end)));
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
    const std::string span = "k" + std::to_string(std::llround(every * 1000));
    std::vector<std::string> ids;
    for (std::int64_t k = 0;; ++k) {
      const double at = static_cast<double>(k) * every;
      if (at >= probe.duration) break;
      std::string id = recording_frame_id(path, std::llround(at * 1000));
      if (keyframes) id += span;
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
    // The recording's start from the first source asked that has one: its
    // container's creation time (its own record, as a still's EXIF), the
    // time in its name, or its last change less its length; each frame is
    // that start plus its time into the recording.
    const auto exact = [&](std::int64_t start, TimeSource source) -> std::optional<CaptureTime> {
      const auto when = local_wall_time(start + offset);
      if (!when) return std::nullopt;
      return CaptureTime{time_of_day_of(*when), *when, start + offset, source, false};
    };
    for (const TimeSource source : sources) {
      switch (source) {
        case TimeSource::exif:
          if (probe.created) return exact(*probe.created, source);
          break;
        case TimeSource::name:
          if (const auto named = capture_time_from_path(frame.path)) {
            const WallTime when = named->when + offset;
            const std::int64_t moment = named->unix_seconds ? *named->unix_seconds + offset
                                                            : static_cast<std::int64_t>(local_moment(when));
            return CaptureTime{time_of_day_of(when), when, moment, source, !named->unix_seconds};
          }
          break;
        case TimeSource::file:
          return exact(probe.modified - std::llround(probe.duration), source);
      }
    }
    return std::nullopt;
  }

  ImageSize size(const std::string& id) const override {
    const ImageSize size = readable_probe(parse_frame_id(id).path).size;
    check_declared_size(size);
    return size;
  }

  DecodedFrame decode(const std::string& id, ImageSize scaled_to) const override {
    const FrameAsk ask = parse_ask(id);
    const Probe probe = readable_probe(ask.path);
    check_declared_size(probe.size);
    ImageSize out = probe.size;
    if (scaled_to.width > 0 && scaled_to.height > 0 && scaled_to.width < out.width &&
        scaled_to.height < out.height)
      out = scaled_to;
    cv::Mat rgb(out.height, out.width, CV_8UC3);
    const double at = static_cast<double>(ask.at_ms) / 1000;
    if (const auto end = real_ends().find(ask.path); end && at > *end) past_end(*end);
    const auto stamp = PerRecording<double>::stamp_of(ask.path);

    std::optional<double> keyframe_at;
    if (ask.keyframe_span_ms) {
      const FrameRun run = run_ffmpeg(ask.path, {at, true, 0}, rgb);
      if (run.delivered && std::isfinite(run.at)) keyframe_at = run.at;
      // The keyframe stands for the frame when it lies after the frame
      // before's time and before half-way to the next one's: no other frame
      // can then be given the same keyframe.
      const double span = static_cast<double>(*ask.keyframe_span_ms) / 1000;
      if (keyframe_at && *keyframe_at > at - span && *keyframe_at <= at + span / 2)
        return {std::move(rgb), DecodeRoute::keyframe};
    }
    // The first frame at or after the time, decoded from the keyframe before.
    const bool seeks_late = late_seeks().find(ask.path).value_or(false);
    std::optional<double> late_frame;
    if (!seeks_late) {
      const FrameRun run = run_ffmpeg(ask.path, {at, false, 0}, rgb);
      const double late = probe.frame_interval > 0 ? 1.5 * probe.frame_interval : 1.0;
      if (run.delivered && !(run.at > at + late)) return {std::move(rgb), DecodeRoute::any_frame};
      if (run.delivered) late_frame = run.at;
    }
    // The demuxer's seek found no frame there, or one too late: seek a
    // keyframe's spacing earlier and decode up to the time.
    const double back =
        probe.keyframe_gap > 0 ? std::clamp(1.5 * probe.keyframe_gap, 1.0, kSeekBack) : kSeekBack;
    const double from = std::max(0.0, at - back);
    FrameRun run = run_ffmpeg(ask.path, {from, false, at - from}, rgb);
    if (run.delivered) {
      // An earlier frame than the first seek gave: that seek landed late.
      if (late_frame && run.at < *late_frame) late_seeks().keep(ask.path, stamp, true);
      return {std::move(rgb), DecodeRoute::any_frame};
    }
    std::optional<double> end = last_time_seen(run);
    if (!end) {
      // No frame even from before: the recording ends earlier still, and
      // decoding on from its last keyframe shows where.
      if (!keyframe_at) {
        const FrameRun key = run_ffmpeg(ask.path, {at, true, 0}, rgb);
        if (key.delivered && std::isfinite(key.at)) keyframe_at = key.at;
      }
      if (keyframe_at && *keyframe_at < from) {
        run = run_ffmpeg(ask.path, {*keyframe_at, false, at - *keyframe_at}, rgb);
        if (run.delivered) return {std::move(rgb), DecodeRoute::any_frame};
        end = last_time_seen(run);
      }
    }
    if (end) {
      real_ends().keep(ask.path, stamp, *end);
      past_end(*end);
    }
    throw std::runtime_error("no frame at " + recording_time_text(ask.at_ms) + ": " +
                             (run.errors.empty() ? "past the end of the recording" : run.errors));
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
