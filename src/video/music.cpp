#include "video/music.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/catalogue.h"
#include "base/safe_file.h"
#include "base/ui_bridge.h"
#include "video/child_process.h"
#include "video/ffmpeg_path.h"
#include "video/leftovers.h"
#include "video/mp4_frames.h"

namespace qc {
namespace fs = std::filesystem;

namespace {

std::string replace_all(const std::string& text, const std::string& from, const std::string& to) {
  std::string out;
  std::size_t pos = 0;
  for (auto hit = text.find(from); hit != std::string::npos; hit = text.find(from, pos)) {
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

bool entry_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

// Puts a finished video at the final path. rename() replaces whatever stands
// there in one step, so the older file stays whole until the new video is.
void move_into_place(const std::string& video, const std::string& final_save_path) {
  std::error_code ec;
  fs::rename(video, final_save_path, ec);
  if (ec) throw std::runtime_error("Cannot move " + video + " to " + final_save_path + ": " + ec.message());
}

}  // namespace

std::string temp_video_path_for(const std::string& final_save_path) {
  // Only the file name is rewritten: a folder such as "clips.mp4/" must stay
  // as it is, or the encoder would write into a folder that does not exist.
  const auto slash = final_save_path.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::string folder = final_save_path.substr(0, name_start);
  const std::string name = final_save_path.substr(name_start);
  std::string temp_name = replace_all(name, ".mp4", "_temp.mp4");
  if (temp_name == name) temp_name = name + "_temp.mp4";
  return folder + temp_name;
}

MusicPlan decide_music(const std::string& final_save_path, const std::string& audio_path,
                       const UiBridge& ui) {
  if (audio_path.empty() || !entry_exists(audio_path)) return MusicPlan{std::nullopt, final_save_path};
  MusicPlan plan{temp_video_path_for(final_save_path), {}};
  plan.target_save_path = *plan.temp_video_path;
  ui.log(T("detect_music"));
  return plan;
}

double check_music_has_audio(const std::string& ffmpeg_exe_path, const std::string& audio_path) {
  // Decoding the audio into nothing fails at once, with "matches no
  // streams", when there is no audio stream; its progress report ends with
  // the time decoded, the music's length.
  ChildProcess ffmpeg(
      {ffmpeg_exe_path, "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-i",
       ffmpeg_file_argument(audio_path), "-map", "0:a:0", "-f", "null", "-", "-progress", "pipe:2"},
      ChildProcess::Input::none, ChildProcess::ErrorOutput::keep_tail);
  const ChildExit exit = ffmpeg.wait();
  const std::string said = ffmpeg.error_tail();
  if (!exit.success()) {
    if (said.find("matches no streams") != std::string::npos)
      throw std::runtime_error(audio_path + ": the music holds no audio stream");
    throw std::runtime_error(audio_path + ": the music cannot be read (FFmpeg " + exit.describe() +
                             (said.empty() ? "" : ": " + said) + ")");
  }
  // "out_time=00:03:20.000000"
  const auto at = said.rfind("out_time=");
  int h = 0, m = 0;
  double s = 0;
  if (at == std::string::npos || std::sscanf(said.c_str() + at, "out_time=%d:%d:%lf", &h, &m, &s) != 3)
    throw std::runtime_error(audio_path + ": FFmpeg did not say how long the music is");
  return h * 3600.0 + m * 60.0 + s;
}

void merge_background_music(const std::string& ffmpeg_exe_path, const std::string& temp_video_path,
                            const std::string& audio_path, const std::string& final_save_path,
                            const MusicMerge& merge) {
  // The video only from the encoded frames and the sound only from the
  // music: a music file that holds a picture or a clip never replaces them.
  // Music shorter than the video is padded with silence ("apad"), so that
  // "-shortest" always ends the file with the video and never cuts frames.
  std::vector<std::string> argv{
      ffmpeg_exe_path, "-hide_banner", "-nostdin", "-loglevel",
      "error",         "-y",           "-i",       ffmpeg_file_argument(temp_video_path)};
  const int inputs = merge.fit && !merge.fit->stream_loop ? merge.fit->repeats : 1;
  for (int i = 0; i < inputs; ++i) {
    if (merge.fit && merge.fit->stream_loop) argv.insert(argv.end(), {"-stream_loop", "-1"});
    argv.insert(argv.end(), {"-i", ffmpeg_file_argument(audio_path)});
  }
  argv.insert(argv.end(), {"-map", "0:v:0"});
  if (merge.fit) {
    argv.insert(argv.end(), {"-filter_complex", music_filter(*merge.fit), "-map", "[a]"});
  } else {
    argv.insert(argv.end(), {"-map", "1:a:0", "-af", "apad"});
  }
  argv.insert(argv.end(), {"-c:v", "copy", "-c:a", "aac", "-shortest", "-f", merge.muxer,
                           ffmpeg_file_argument(final_save_path)});
  ChildProcess ffmpeg(argv, ChildProcess::Input::none, ChildProcess::ErrorOutput::keep_tail);
  const ChildExit exit = ffmpeg.wait();
  if (exit.success()) return;
  const std::string said = ffmpeg.error_tail();
  throw std::runtime_error("FFmpeg " + exit.describe() + (said.empty() ? "" : ": " + said));
}

std::string create_new_file(const std::string& preferred) {
  const PathParts parts = split_path(preferred);
  const bool mp4 = parts.name.ends_with(".mp4");
  const std::string stem = mp4 ? parts.name.substr(0, parts.name.size() - 4) : parts.name;
  const auto refused = [&](int error) {
    const std::string folder = fs::path(preferred).parent_path().string();
    return std::runtime_error("Cannot create a file in " + (folder.empty() ? std::string(".") : folder) +
                              ": " + std::strerror(error));
  };
  const int dir_fd = open_folder(parts.folder);
  if (dir_fd < 0) throw refused(errno);
  // Exclusive: a file of the user's (or a planted link) under that name is
  // never opened, emptied or later removed.
  const NewFile file = create_new_file_in(
      dir_fd, [&](int n) { return n == 0 ? parts.name : stem + "-" + std::to_string(n) + ".mp4"; }, 1000);
  ::close(dir_fd);
  if (file.fd >= 0) {
    ::close(file.fd);
    return path_in(parts.folder, file.name);
  }
  if (file.error != EEXIST) throw refused(file.error);
  throw std::runtime_error("No free name for a temporary file beside " + preferred);
}

std::string finalize_video(const std::optional<std::string>& temp_video_path, const std::string& audio_path,
                           const std::string& final_save_path, const std::string& ffmpeg_exe_path,
                           const std::atomic<bool>& is_vid_running, const UiBridge& ui, long long frames,
                           const MusicMerge& merge) {
  if (!temp_video_path || !entry_exists(*temp_video_path)) return {};
  std::string not_merged;
  if (!audio_path.empty() && is_vid_running.load()) {
    ui.log(T("merging_audio"));
    std::string merged;
    TrackedTempFile tracked;
    try {
      // The merge writes a file of its own: a failed merge must not leave
      // half a file where the older video was.
      merged = create_new_file(temp_video_path_for(*temp_video_path));
      tracked.reset(merged);
      merge_background_music(ffmpeg_exe_path, *temp_video_path, audio_path, merged, merge);
      const std::optional<long long> merged_frames = mp4_video_frame_count(merged);
      if (merged_frames != frames)
        throw std::runtime_error("FFmpeg ended without error, but the merged video holds " +
                                 (merged_frames ? std::to_string(*merged_frames) : std::string("no")) +
                                 " of the " + std::to_string(frames) + " frames");
    } catch (const std::exception& e) {
      std::error_code ec;
      if (!merged.empty()) fs::remove(merged, ec);
      merged.clear();
      not_merged = e.what();
      ui.log(Tf("audio_fail", not_merged));
    }
    if (!merged.empty()) {
      ui.log(T("audio_done"));
      std::error_code ec;
      try {
        move_into_place(merged, final_save_path);
      } catch (...) {
        fs::remove(merged, ec);
        throw;
      }
      // A temporary file that cannot be removed is left behind; the merged
      // video is in place either way.
      fs::remove(*temp_video_path, ec);
      return {};
    }
  }
  move_into_place(*temp_video_path, final_save_path);
  return not_merged;
}

}  // namespace qc
