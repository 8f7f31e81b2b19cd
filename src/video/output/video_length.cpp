/*
 * Works out how long a video runs and at what frame rate. plan_length picks a rate as an exact
 * fraction over hundredths of a second and sets video_frames. When the wanted rate falls outside
 * limits::kFps, it sets video_frames to drop or hold frames. copies() then spreads that difference
 * evenly over the kept frames. parse_duration and speedup_seconds supply the wanted seconds, and
 * length_note reports the result.
 */
#include "video/output/video_length.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "base/catalogue.h"
#include "base/limits.h"
#include "base/rate_meter.h"
#include "video/output/music_fit.h"

namespace qc {
namespace {

// Only digits and dots pass, so signs, exponents, spaces and "inf" are refused before from_chars
// runs; from_chars must also consume the whole text, so "1.2.3" fails.
std::optional<double> plain_number(const std::string& text) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
    return std::nullopt;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

int LengthPlan::copies(long long k) const {
  if (k < 0) return 0;
  // With no expected count (kept_frames zero), or past it, every frame goes in once.
  if (kept_frames <= 0 || k >= kept_frames) return 1;
  // Frame k covers the video frames from floor(k N / K) to floor((k+1) N / K).
  const auto at = [&](long long i) { return i * video_frames / kept_frames; };
  // Five kept into three video frames gives at = 0,0,1,1,2,3, so copies 0,1,0,1,1; three into five
  // gives at = 0,1,3,5, so copies 1,2,2.
  return static_cast<int>(at(k + 1) - at(k));
}

LengthPlan fixed_rate_plan(long long kept_frames, int fps) {
  LengthPlan plan;
  plan.rate = {fps, 1};
  plan.kept_frames = kept_frames;
  plan.video_frames = kept_frames;
  return plan;
}

LengthPlan plan_length(long long kept_frames, double seconds) {
  LengthPlan plan;
  plan.kept_frames = kept_frames;
  // In hundredths of a second, so that the rate is an exact fraction that
  // FFmpeg and MP4 take.
  const long long hundredths = std::max(1LL, std::llround(seconds * 100));
  const double wanted = static_cast<double>(kept_frames) * 100 / static_cast<double>(hundredths);
  if (wanted > limits::kFps.max) {
    plan.video_frames = std::max(1LL, hundredths * limits::kFps.max / 100);
    plan.fit = LengthPlan::Fit::dropped;
  } else if (wanted < limits::kFps.min) {
    // Rounded up, so the resulting rate never falls below the minimum.
    plan.video_frames = (hundredths * limits::kFps.min + 99) / 100;
    plan.fit = LengthPlan::Fit::held;
  } else {
    plan.video_frames = kept_frames;
    plan.fit = LengthPlan::Fit::exact;
  }
  const long long num = plan.video_frames * 100;
  const long long g = std::gcd(num, hundredths);
  // Reduced by the gcd: 240 frames over 1000 hundredths gives 24000/1000, then 24/1.
  plan.rate = {num / g, hundredths / g};
  return plan;
}

std::optional<double> parse_duration(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char unit = text.back();
  if (unit == 's' || unit == 'm' || unit == 'h') {
    const auto v = plain_number(text.substr(0, text.size() - 1));
    if (!v) return std::nullopt;
    return *v * (unit == 's' ? 1 : unit == 'm' ? 60 : 3600);
  }
  // 90, 1:30, 1:02:03: the last field seconds, then minutes, then hours;
  // every field after the first below 60, only the seconds with a fraction.
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Fields between adjacent colons come out empty, and plain_number rejects them.
  for (std::size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
    fields.push_back(text.substr(start, colon - start));
  fields.push_back(text.substr(start));
  if (fields.size() > 3) return std::nullopt;
  double total = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto v = plain_number(fields[i]);
    if (!v) return std::nullopt;
    // Only the last field may carry a fraction: "1:30.5" is accepted, "1.5:30" is not.
    if (i + 1 < fields.size() && fields[i].find('.') != std::string::npos) return std::nullopt;
    if (i > 0 && *v >= 60) return std::nullopt;
    // "1:02:03" accumulates (1·60+2)·60+3 = 3723 seconds.
    total = total * 60 + *v;
  }
  return total;
}

double speedup_seconds(double speedup, long long dated, long long span_seconds, long long planned) {
  if (dated < 2)
    throw std::runtime_error(Tf("speedup_no_times", format_one_decimal(speedup), dated, planned));
  if (span_seconds == 0) throw std::runtime_error(Tf("speedup_no_span", format_one_decimal(speedup), dated));
  // A 3600-second span at speedup 60 gives 60 seconds.
  const double seconds = static_cast<double>(span_seconds) / speedup;
  if (seconds < kMinLengthSeconds)
    throw std::runtime_error(Tf("speedup_too_short", format_one_decimal(speedup),
                                format_media_length(static_cast<double>(span_seconds)),
                                format_one_decimal(kMinLengthSeconds)));
  return seconds;
}

std::string length_note(const LengthPlan& plan) {
  const std::string length = format_one_decimal(plan.seconds());
  const std::string rate = format_one_decimal(plan.rate.value());
  switch (plan.fit) {
    case LengthPlan::Fit::dropped:
      return Tf("length_dropped", length, plan.kept_frames, plan.video_frames, rate);
    case LengthPlan::Fit::held:
      return Tf("length_held", length, plan.kept_frames, plan.video_frames, rate);
    default:
      return Tf("length_exact", length, plan.kept_frames, rate);
  }
}

}  // namespace qc
