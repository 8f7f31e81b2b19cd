// The background music of a synthesis job: deciding whether the encoder
// writes a temporary file, merging the music into the video with a second
// FFmpeg run, and putting the finished video at the output path.
//
// Errors are thrown as std::runtime_error whose what() is the reason text.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "video/output/music_fit.h"

namespace qc {

class UiBridge;

struct MusicPlan {
  // Present only when music is to be merged: the file that holds the silent
  // video until the merge.
  std::optional<std::string> temp_video_path;
  // The file the encoder writes: temp_video_path when present, else the
  // final path.
  std::string target_save_path;
};

// The temporary video path for `final_save_path`: every ".mp4" of the file
// name becomes "_temp.mp4" (folder names are left alone); when that changes
// nothing (".MP4", no extension) "_temp.mp4" is appended to the name. Always
// differs from the final path and lies in the same folder.
std::string temp_video_path_for(const std::string& final_save_path);

// Music is merged when `audio_path` is non-empty and names an existing entry;
// then the plan holds a temporary path and `detect_music` is logged.
MusicPlan decide_music(const std::string& final_save_path, const std::string& audio_path, const UiBridge& ui);

// Throws, naming `audio_path`, when FFmpeg finds no audio stream in it (a
// still image, a silent clip) or cannot read it; FFmpeg's own words are part
// of the reason. Decodes the first audio stream to its end and returns its
// length in seconds.
double check_music_has_audio(const std::string& ffmpeg_exe_path, const std::string& audio_path);

// How the music is fitted into the video, and the container the merged file
// is written in (the temporary names say nothing of it).
struct MusicMerge {
  std::optional<MusicFitPlan> fit;  // absent: padded with silence, ended with the video
  std::string muxer = "mp4";
};

// Runs `ffmpeg_exe_path -y -i temp -i audio -map 0:v:0 -map 1:a:0 -c:v copy
// -c:a aac -af apad -shortest final` (every path as "file:" plus its
// absolute path): the video comes only from the encoded frames, the sound
// only from the music, and the merged file ends with the video, music too
// short padded with silence. Waits for it without time limit. Throws with
// the exit status and FFmpeg's last lines of standard error, or with the
// system's error text when FFmpeg cannot be started.
// With a fit, the music goes through its filter instead (music_filter).
void merge_background_music(const std::string& ffmpeg_exe_path, const std::string& temp_video_path,
                            const std::string& audio_path, const std::string& final_save_path,
                            const MusicMerge& merge = {});

// Creates `preferred` as a new empty file, or, when that name is taken, the
// first free one with "-1", "-2", ... before its ".mp4"; returns the name.
// Never opens an existing file. Throws naming the folder when no file can be
// created there.
std::string create_new_file(const std::string& preferred);

// After the encoder stream has closed on `temp_video_path`, which holds
// `frames` frames: when music is given and `is_vid_running` (read once) is
// still set, merges it into a new temporary file, logging merging_audio and
// audio_done or audio_fail, and moves that into place once it holds every
// frame; otherwise, or when the merge failed, moves the silent video into
// place. Moving replaces whatever stands at the final path in one step.
// Returns why the music was not merged after a failed merge, else an empty
// text. Throws when the move fails. Nothing happens without a temporary
// file.
std::string finalize_video(const std::optional<std::string>& temp_video_path, const std::string& audio_path,
                           const std::string& final_save_path, const std::string& ffmpeg_exe_path,
                           const std::atomic<bool>& is_vid_running, const UiBridge& ui, long long frames,
                           const MusicMerge& merge = {});

}  // namespace qc
