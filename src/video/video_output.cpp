#include "video/video_output.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "video/ffmpeg_locator.h"
#include "video/mp4_frames.h"
#include "video/music.h"

namespace qc {
namespace fs = std::filesystem;

NoFrameWritten::NoFrameWritten(const std::string& final_save_path)
    : std::runtime_error("No frame was written; " + final_save_path + " was left as it was") {}

namespace {

bool same_file(const struct stat& a, const std::string& b) {
  struct stat sb {};
  return ::stat(b.c_str(), &sb) == 0 && a.st_dev == sb.st_dev && a.st_ino == sb.st_ino;
}

}  // namespace

void check_video_holds(const std::string& video, long long frames_written,
                       const std::string& final_save_path) {
  const std::optional<long long> frames = mp4_video_frame_count(video);
  if (frames == frames_written) return;
  throw std::runtime_error("FFmpeg ended without error, but " +
                           (frames ? "its video holds " + std::to_string(*frames) + " of the " +
                                         std::to_string(frames_written) + " frames written"
                                   : std::string("it left no playable video")) +
                           "; " + final_save_path + " was left as it was");
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  return ::stat(a.c_str(), &sa) == 0 && same_file(sa, b);
}

VideoOutput::VideoOutput(const std::string& final_save_path, const std::string& audio_path,
                         const UiBridge& ui, VideoCodec codec, MusicFit fit)
    : final_(final_save_path), codec_(codec), fit_(fit), ui_(ui) {
  const MusicPlan plan = decide_music(final_save_path, audio_path, ui);
  check_output_name(codec, final_save_path);
  if (plan.temp_video_path) {
    audio_ = audio_path;
    if (same_file(final_save_path, audio_path))
      throw std::runtime_error(final_save_path + ": the output is the music file");
    // FFmpeg would wait for ever on a named pipe (or read a device without
    // end) when it merges; a folder just fails the merge, as unreadable
    // music does.
    struct stat music {};
    if (::stat(audio_path.c_str(), &music) == 0 && !S_ISREG(music.st_mode) && !S_ISDIR(music.st_mode))
      throw std::runtime_error(audio_path + ": the music is not a regular file");
    music_seconds_ = check_music_has_audio(locate_ffmpeg(), audio_path);
  }
  std::error_code ec;
  if (fs::is_directory(final_save_path, ec)) throw std::runtime_error(final_save_path + ": is a directory");
  temp_ = create_new_file(temp_video_path_for(final_save_path));
  tracked_.reset(temp_);
}

VideoOutput::~VideoOutput() {
  if (temp_.empty()) return;
  std::error_code ec;
  fs::remove(temp_, ec);
}

void VideoOutput::refuse_inputs(const std::vector<std::string>& images) const {
  // The usual case: no file at the output path yet, and so none to compare.
  struct stat output {};
  if (::stat(final_.c_str(), &output) != 0) return;
  for (const std::string& image : images) {
    if (same_file(output, image)) throw std::runtime_error(final_ + ": the output is one of the images");
  }
}

std::string VideoOutput::finish(long long frames_written, double video_seconds,
                                const std::string& ffmpeg_exe_path, const std::atomic<bool>& is_vid_running) {
  if (frames_written == 0) throw NoFrameWritten(final_);
  // The encoder's file must still be there: its loss is a failure, never an
  // "Operation done" without a video.
  std::error_code ec;
  if (!fs::is_regular_file(temp_, ec)) throw std::runtime_error(temp_ + ": the encoded video is gone");
  // An encoder that ended without error has not always written the video:
  // what it left must hold every frame before it replaces an older file.
  check_video_holds(temp_, frames_written, final_);
  const long long frames = frames_written;
  MusicMerge merge;
  merge.muxer = codec_facts(codec_).muxer;
  if (!audio_.empty()) merge.fit = plan_music_fit(fit_, music_seconds_, video_seconds);
  const bool merging = !audio_.empty() && is_vid_running.load();
  std::string not_merged =
      finalize_video(temp_, audio_, final_, ffmpeg_exe_path, is_vid_running, ui_, frames, merge);
  if (merging && not_merged.empty()) music_note_ = describe_music_fit(*merge.fit);
  temp_.clear();
  tracked_.reset();
  return not_merged;
}

}  // namespace qc
