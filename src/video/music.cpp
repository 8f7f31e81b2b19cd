#include "video/music.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "app/catalogue/catalogue.h"
#include "app/state/ui_bridge.h"
#include "video/child_process.h"
#include "video/ffmpeg_path.h"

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

// Moves the silent video to the final path, replacing what stands there.
void put_silent_video_in_place(const std::string& temp_video_path, const std::string& final_save_path) {
  if (!entry_exists(temp_video_path)) return;
  std::error_code ec;
  fs::remove(final_save_path, ec);
  if (ec) throw std::runtime_error("Cannot remove " + final_save_path + ": " + ec.message());
  fs::rename(temp_video_path, final_save_path, ec);
  if (ec)
    throw std::runtime_error("Cannot move " + temp_video_path + " to " + final_save_path + ": " +
                             ec.message());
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

void merge_background_music(const std::string& ffmpeg_exe_path, const std::string& temp_video_path,
                            const std::string& audio_path, const std::string& final_save_path) {
  // Music shorter than the video is padded with silence ("apad"), so that
  // "-shortest" always ends the file with the video and never cuts frames.
  ChildProcess ffmpeg({ffmpeg_exe_path, "-y", "-i", ffmpeg_file_argument(temp_video_path), "-i",
                       ffmpeg_file_argument(audio_path), "-c:v", "copy", "-c:a", "aac", "-af", "apad",
                       "-shortest", ffmpeg_file_argument(final_save_path)},
                      ChildProcess::Input::none, ChildProcess::ErrorOutput::discard);
  const ChildExit exit = ffmpeg.wait();
  if (!exit.success()) throw std::runtime_error("FFmpeg " + exit.describe());
}

void finalize_video(const std::optional<std::string>& temp_video_path, const std::string& audio_path,
                    const std::string& final_save_path, const std::string& ffmpeg_exe_path,
                    const std::atomic<bool>& is_vid_running, const UiBridge& ui) {
  if (!temp_video_path || !entry_exists(*temp_video_path)) return;
  if (is_vid_running.load()) {
    ui.log(T("merging_audio"));
    try {
      merge_background_music(ffmpeg_exe_path, *temp_video_path, audio_path, final_save_path);
      ui.log(T("audio_done"));
      // A temporary file that cannot be removed is left behind; the merged
      // video is in place either way.
      std::error_code ec;
      fs::remove(*temp_video_path, ec);
      return;
    } catch (const std::exception& e) {
      ui.log(Tf("audio_fail", e.what()));
    }
  }
  put_silent_video_in_place(*temp_video_path, final_save_path);
}

}  // namespace qc
