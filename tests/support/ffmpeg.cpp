/*
 * Runs the ffmpeg and ffprobe programs that the build located, through run_process, and turns what
 * they print into values tests can compare: ffprobe fields, decoded frame counts, mean grey levels
 * per frame, and a generated tone file.
 */
#include "support/ffmpeg.h"

#include <sstream>

#include "support/process.h"

namespace qc::test {

const std::string& ffmpeg_path() {
  // The build must define QC_FFMPEG_FOR_TESTS; the string is built on the first call and shared
  // afterwards.
  static const std::string path = QC_FFMPEG_FOR_TESTS;
  return path;
}

const std::string& ffprobe_path() {
  static const std::string path = QC_FFPROBE_FOR_TESTS;
  return path;
}

bool succeeds(const std::vector<std::string>& argv) { return run_process(argv).status == 0; }

std::vector<std::string> probe(const std::string& file, const std::string& select, const std::string& entries,
                               bool count_frames) {
  std::vector<std::string> argv = {ffprobe_path(), "-v", "error"};
  if (!select.empty()) argv.insert(argv.end(), {"-select_streams", select});
  if (count_frames) argv.push_back("-count_frames");
  // With these writer options each value is printed bare, one per line, in stream order:
  // "stream=codec_name,width" on one video stream yields "h264" then "640".
  argv.insert(argv.end(), {"-show_entries", entries, "-of", "default=noprint_wrappers=1:nokey=1", file});
  const ProcessResult r = run_process(argv);
  std::vector<std::string> values;
  if (r.status != 0) return values;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) values.push_back(line);
  return values;
}

int decoded_frame_count(const std::string& video) {
  const auto values = probe(video, "v", "stream=nb_read_frames", true);
  // std::stoi throws when the first line is not a number.
  return values.empty() ? -1 : std::stoi(values.front());
}

std::vector<double> frame_levels(const std::string& video, int width, int height) {
  // The grey pixel format gives one byte per pixel, with all frames concatenated on stdout.
  const ProcessResult r =
      run_process({ffmpeg_path(), "-v", "error", "-i", video, "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  if (r.status != 0) return {};
  const std::string& bytes = r.out;
  const std::size_t frame_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<double> levels;
  // A partial frame at the end is dropped: for 4x2 frames, 20 output bytes give two levels and 4
  // leftover bytes.
  for (std::size_t at = 0; at + frame_bytes <= bytes.size(); at += frame_bytes) {
    double sum = 0.0;
    for (std::size_t i = 0; i < frame_bytes; ++i) sum += static_cast<unsigned char>(bytes[at + i]);
    levels.push_back(sum / static_cast<double>(frame_bytes));
  }
  return levels;
}

bool make_tone(const std::string& path, int seconds) {
  // The -y flag overwrites an existing file.
  return succeeds({ffmpeg_path(), "-v", "error", "-y", "-f", "lavfi", "-i",
                   "sine=frequency=440:duration=" + std::to_string(seconds), path});
}

}  // namespace qc::test
