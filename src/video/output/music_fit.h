// How background music is fitted to the video's length: the FFmpeg filter
// that makes it end with the video, and the summary's words for what was
// done.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qc {

// cut: the music as it is, ended with the video (silence after music that
// is shorter). loop: music shorter than the video repeated, each repeat
// crossfaded into the next, ended with the video. fade: as loop, and the
// music's last 2 s faded out so that it ends with the video.
enum class MusicFit { cut, loop, fade };
std::optional<MusicFit> parse_music_fit(const std::string& name);

inline constexpr double kMusicFadeSeconds = 2.0;
// Music repeated more often than this is looped without crossfades.
inline constexpr int kMaxCrossfadedRepeats = 32;

struct MusicFitPlan {
  MusicFit fit = MusicFit::fade;
  double music_seconds = 0;
  double video_seconds = 0;
  // How many times the music file is read (as that many FFmpeg inputs, or
  // once looped without crossfades when `stream_loop`).
  int repeats = 1;
  bool stream_loop = false;
  double crossfade = 0;  // seconds each repeat overlaps the one before
  double fade = 0;       // seconds of fade-out at the end; 0: none
};

MusicFitPlan plan_music_fit(MusicFit fit, double music_seconds, double video_seconds);

// The -filter_complex text over the first audio stream of inputs
// 1..repeats (the music) giving [a].
std::string music_filter(const MusicFitPlan& plan);

// "Music 3.0 s looped to 3.8 s", "Music cut from 3:20 with a 2 s fade".
std::string describe_music_fit(const MusicFitPlan& plan);

// "3.0 s" under a minute, else "3:20" (or "1:02:03").
std::string format_media_length(double seconds);

}  // namespace qc
