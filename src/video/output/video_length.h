// The length of a video: the frame rate that makes the kept frames last a
// chosen time, within the allowed frame rates; beyond them, frames dropped
// evenly (too many) or held (too few).
#pragma once

#include <optional>
#include <string>

#include "video/output/video_encoder.h"

namespace qc {

inline constexpr double kMinLengthSeconds = 0.1;
inline constexpr double kMaxLengthSeconds = 24 * 3600.0;

struct LengthPlan {
  FrameRate rate;
  long long kept_frames = 0;   // frames the job expects to hand over
  long long video_frames = 0;  // frames the video holds
  enum class Fit { fixed_rate, exact, dropped, held } fit = Fit::fixed_rate;

  // How often the k-th frame handed over (from 0) goes into the video: 0
  // (dropped), 1, or more (held). Spread evenly over the frames; frames past
  // the expected count go in once.
  int copies(long long k) const;
  double seconds() const { return static_cast<double>(video_frames) / rate.value(); }
};

// Every frame once at `fps`.
LengthPlan fixed_rate_plan(long long kept_frames, int fps);
// `kept_frames` made to last `seconds` at 1 to 60 frames per second.
LengthPlan plan_length(long long kept_frames, double seconds);

// The length a speed-up gives: the real seconds the kept frames span (from
// the first to the last capture time of the `dated` frames among `planned`)
// divided by `speedup`. Throws std::runtime_error with the reason (in the
// current language) when fewer than two frames are dated, they span no time,
// or the video would be shorter than kMinLengthSeconds.
double speedup_seconds(double speedup, long long dated, long long span_seconds, long long planned);
// "Length 10.0 s: 240 frames at 24.0 fps", or with the frames dropped or held.
std::string length_note(const LengthPlan& plan);

// "30s", "2m", "1:30", "1:02:03", "1.5m", "90" (seconds), "1h"; absent when
// the text is none of them.
std::optional<double> parse_duration(const std::string& text);

}  // namespace qc
