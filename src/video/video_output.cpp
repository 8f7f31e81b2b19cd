#include "video/video_output.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "video/music.h"

namespace qc {
namespace fs = std::filesystem;

NoFrameWritten::NoFrameWritten(const std::string& final_save_path)
    : std::runtime_error("No frame was written; " + final_save_path + " was left as it was") {}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code ec_a;
  std::error_code ec_b;
  const fs::path ca = fs::weakly_canonical(fs::absolute(a), ec_a);
  const fs::path cb = fs::weakly_canonical(fs::absolute(b), ec_b);
  return !ec_a && !ec_b && ca == cb;
}

VideoOutput::VideoOutput(const std::string& final_save_path, const std::string& audio_path,
                         const UiBridge& ui)
    : final_(final_save_path), ui_(ui) {
  const MusicPlan plan = decide_music(final_save_path, audio_path, ui);
  if (plan.temp_video_path) {
    audio_ = audio_path;
    if (same_file(final_save_path, audio_path))
      throw std::runtime_error(final_save_path + ": the output is the music file");
  }
  std::error_code ec;
  if (fs::is_directory(final_save_path, ec)) throw std::runtime_error(final_save_path + ": is a directory");
  temp_ = create_new_file(temp_video_path_for(final_save_path));
}

VideoOutput::~VideoOutput() {
  if (temp_.empty()) return;
  std::error_code ec;
  fs::remove(temp_, ec);
}

void VideoOutput::refuse_inputs(const std::vector<std::string>& images) const {
  for (const std::string& image : images) {
    if (same_file(final_, image)) throw std::runtime_error(final_ + ": the output is one of the images");
  }
}

void VideoOutput::finish(int frames_written, const std::string& ffmpeg_exe_path,
                         const std::atomic<bool>& is_vid_running) {
  if (frames_written == 0) throw NoFrameWritten(final_);
  finalize_video(temp_, audio_, final_, ffmpeg_exe_path, is_vid_running, ui_);
  temp_.clear();
}

}  // namespace qc
