/*
 * Parses the fit name, plans how often the music is read and how much it overlaps and fades, turns
 * that plan into an FFmpeg filter graph over inputs 1..repeats, and words it for the summary.
 * plan_music_fit makes the plan; music_filter and describe_music_fit only read it.
 */
#include "video/output/music_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/catalogue.h"
#include "base/rate_meter.h"

namespace qc {
namespace {

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  return buf;
}

}  // namespace

std::optional<MusicFit> parse_music_fit(const std::string& name) {
  if (name == "cut") return MusicFit::cut;
  if (name == "loop") return MusicFit::loop;
  if (name == "fade") return MusicFit::fade;
  return std::nullopt;
}

MusicFitPlan plan_music_fit(MusicFit fit, double music_seconds, double video_seconds) {
  MusicFitPlan plan;
  plan.fit = fit;
  plan.music_seconds = music_seconds;
  plan.video_seconds = video_seconds;
  // The fade is at most half the video: a 3 s video gets 1.5 s.
  if (fit == MusicFit::fade) plan.fade = std::min(kMusicFadeSeconds, video_seconds / 2);
  // Music not shorter than the video, or of length 0, keeps repeats 1 and no crossfade.
  if (fit != MusicFit::cut && music_seconds > 0 && music_seconds < video_seconds) {
    plan.crossfade = std::min(1.0, music_seconds / 4);
    // n copies overlapping by the crossfade last n * M - (n - 1) * c.
    const double needed = (video_seconds - plan.crossfade) / (music_seconds - plan.crossfade);
    // Music 10 s, video 35 s: crossfade min(1, 2.5) = 1, needed 34 / 9 = 3.78, repeats 4, lasting
    // 4 * 10 - 3 * 1 = 37 s. The epsilon stops an exact fit that lands a hair above a whole number
    // from adding a repeat.
    plan.repeats = static_cast<int>(std::ceil(needed - 1e-9));
    if (plan.repeats > kMaxCrossfadedRepeats) {
      // repeats keeps its count above 32 here, but music_filter ignores it once stream_loop is
      // set.
      plan.stream_loop = true;
      plan.crossfade = 0;
    }
  }
  return plan;
}

std::string music_filter(const MusicFitPlan& plan) {
  std::string graph;
  std::string last = "[1:a:0]";
  if (!plan.stream_loop) {
    // Repeat 2 crossfades [1:a:0] with [2:a:0] into [x2], repeat 3 crossfades [x2] with [3:a:0]
    // into [x3], and so on; the last label feeds the padding.
    for (int i = 2; i <= plan.repeats; ++i) {
      const std::string out = "[x" + std::to_string(i) + "]";
      graph +=
          last + "[" + std::to_string(i) + ":a:0]acrossfade=d=" + seconds_text(plan.crossfade) + out + ";";
      last = out;
    }
  }
  // Padded with silence and cut at the video's end, so that the sound track
  // is exactly as long as the video whatever the music's length.
  graph += last + "apad,atrim=end=" + seconds_text(plan.video_seconds);
  if (plan.fade > 0)
    graph +=
        ",afade=t=out:st=" + seconds_text(plan.video_seconds - plan.fade) + ":d=" + seconds_text(plan.fade);
  return graph + "[a]";
}

std::string format_media_length(double seconds) {
  // Below 59.95 s; from there one decimal would show "60.0 s", so the minute form is used.
  return seconds < 59.95 ? format_one_decimal(seconds) + " s" : format_duration(seconds);
}

std::string describe_music_fit(const MusicFitPlan& plan) {
  const std::string music = format_media_length(plan.music_seconds);
  const std::string video = format_media_length(plan.video_seconds);
  const std::string fade = format_one_decimal(plan.fade);
  std::string text;
  // Lengths within 0.05 s of each other count as the whole music.
  if (plan.music_seconds > plan.video_seconds + 0.05) {
    text = Tf("music_cut", music);
  } else if (plan.music_seconds < plan.video_seconds - 0.05) {
    text = plan.fit == MusicFit::cut ? Tf("music_silence", music, video) : Tf("music_looped", music, video);
  } else {
    text = Tf("music_whole", music);
  }
  if (plan.fade > 0) text += Tf("music_fade", fade);
  return text;
}

}  // namespace qc
