// Where a synthesis job's video is written, and how it reaches the output
// path: the encoder always writes a new temporary file beside the output,
// which replaces the output only once it holds a whole video with at least
// one frame. A job that fails or writes nothing leaves a file that stood at
// the output path as it was, and no temporary file behind.
//
// Errors are thrown as std::runtime_error whose what() is the reason text.
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "video/leftovers.h"
#include "video/output/music_fit.h"
#include "video/output/video_encoder.h"

namespace qc {

class UiBridge;

// The job ended without a frame: nothing was written to the output path.
class NoFrameWritten : public std::runtime_error {
 public:
  explicit NoFrameWritten(const std::string& final_save_path);
};

class VideoOutput {
 public:
  // The job's first step: the output name against the codec's container,
  // the music decision (which may log detect_music), then the output path's
  // checks (not a folder, not the music file, music that is no pipe or
  // device and holds an audio stream, which locates FFmpeg and measures the
  // music), then the temporary file is created, which proves the folder
  // writable before any work. Throws with the reason.
  VideoOutput(const std::string& final_save_path, const std::string& audio_path, const UiBridge& ui,
              VideoCodec codec = VideoCodec::h264, MusicFit fit = MusicFit::fade);
  // Removes the temporary file unless it was moved into place.
  ~VideoOutput();
  VideoOutput(const VideoOutput&) = delete;
  VideoOutput& operator=(const VideoOutput&) = delete;

  // Throws when the output path is one of `images`: the same file, by
  // device and inode, whatever path leads to it.
  void refuse_inputs(const std::vector<std::string>& images) const;

  // The file the encoder writes.
  const std::string& encoder_path() const { return temp_; }

  // After the encoder has closed: throws NoFrameWritten when `frames_written`
  // is 0, and throws when the encoder's file is not a video holding exactly
  // `frames_written` frames (an encoder that ended without error need not
  // have written anything); else merges the music, fitted to
  // `video_seconds` (unless the job was stopped), and moves the video into
  // place (finalize_video). Returns why the music was not merged when its
  // merge failed, else "".
  std::string finish(long long frames_written, double video_seconds, const std::string& ffmpeg_exe_path,
                     const std::atomic<bool>& is_vid_running);
  // What was done to fit the music ("Music 3.0 s looped to 3.8 s"), once it
  // was merged; else "".
  const std::string& music_note() const { return music_note_; }

 private:
  std::string final_;
  std::string audio_;  // empty: no music to merge
  std::string temp_;   // empty once moved into place
  VideoCodec codec_;
  MusicFit fit_;
  double music_seconds_ = 0;
  std::string music_note_;
  TrackedTempFile tracked_;
  const UiBridge& ui_;
};

// Throws, saying what it holds and that `final_save_path` was left as it
// was, unless `video` is an MP4 (or MOV) file of exactly `frames_written`
// frames: an encoder that ended without error need not have written them.
void check_video_holds(const std::string& video, long long frames_written,
                       const std::string& final_save_path);

// True when `a` and `b` name the same existing file (same device and
// inode). A path that names nothing can't be an input that exists, so there
// is nothing else to compare.
bool same_file(const std::string& a, const std::string& b);

}  // namespace qc
