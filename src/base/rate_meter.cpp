#include "base/rate_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace qc {
namespace {

constexpr double kMinGap = 0.1;

}  // namespace

void RateMeter::start(double t, double count) {
  clear();
  started_ = true;
  start_t_ = last_t_ = t;
  start_count_ = last_count_ = count;
}

void RateMeter::sample(double t, double count) {
  if (!started_) return;
  const double gap = t - last_t_;
  if (gap < kMinGap) return;
  const double elapsed = t - start_t_;
  if (!average_) {
    // The first estimate is the mean since the start, not one short
    // interval, which could hold nothing or a burst.
    if (elapsed >= warm_up_s_ && count > start_count_) average_ = (count - start_count_) / elapsed;
  } else {
    const double instant = (count - last_count_) / gap;
    const double weight = 1.0 - std::exp(-gap / time_constant_s_);
    *average_ += weight * (instant - *average_);
  }
  last_t_ = t;
  last_count_ = count;
}

std::optional<double> RateMeter::rate() const { return average_; }

std::optional<double> RateMeter::seconds_left(double remaining) const {
  if (!average_ || *average_ <= 0.0) return std::nullopt;
  return std::max(remaining, 0.0) / *average_;
}

std::string format_duration(double seconds) {
  const long long total = seconds > 0 ? static_cast<long long>(std::ceil(seconds)) : 0;
  const long long h = total / 3600, m = total / 60 % 60, s = total % 60;
  char text[48];
  if (h > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", m, s);
  }
  return text;
}

std::string format_one_decimal(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

namespace {

// The value in the largest decimal unit that keeps it below 1000 as it will
// be printed: `top` is the least value that prints as "1000".
struct Scaled {
  double value;
  const char* unit;
};
Scaled scale_bytes(std::int64_t bytes, double top) {
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // 999.96 KB would print as "1000.0 KB": move on to the next unit first.
  while (value >= top && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  return {value, kUnits[unit]};
}

}  // namespace

std::string format_bytes(std::int64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  const Scaled s = scale_bytes(bytes, 999.95);
  return format_one_decimal(s.value) + " " + s.unit + " (" + std::to_string(bytes) + " B)";
}

std::string format_size(std::int64_t bytes) {
  if (bytes < 1000) return std::to_string(std::max<std::int64_t>(bytes, 0)) + " B";
  // A tenth is noise from 100 on: whole numbers there, so "1000" comes at
  // 999.5; "99.96" is "100", not "100.0".
  const Scaled s = scale_bytes(bytes, 999.5);
  if (s.value >= 99.95) {
    char text[48];
    std::snprintf(text, sizeof text, "%.0f %s", s.value, s.unit);
    return text;
  }
  return format_one_decimal(s.value) + " " + s.unit;
}

}  // namespace qc
