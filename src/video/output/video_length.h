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

// "30s", "2m", "1:30", "1:02:03", "1.5m", "90" (seconds), "1h"; absent when
// the text is none of them.
std::optional<double> parse_duration(const std::string& text);

}  // namespace qc
