// Choosing and ordering a synthesis job's images by their capture times with
// dates: the times of all images read once, the frames of each day nearest
// a time of day, the order of capture, and the gaps in the shooting.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/wall_time.h"
#include "video/capture_time.h"

namespace qc {

// The capture time of every frame id (index for index) from the first of
// `sources` that has one, as its source reads it, on several threads. When `running` is given
// and cleared meanwhile, the images not yet read are left without a time.
std::vector<std::optional<CaptureTime>> read_capture_times(const std::vector<std::string>& paths,
                                                           const std::vector<TimeSource>& sources,
                                                           const std::atomic<bool>* running = nullptr);

// The dated capture times alone (absent where an image has none).
std::vector<std::optional<WallTime>> dated_times(const std::vector<std::optional<CaptureTime>>& times);

// From each calendar day that has times, the `per_day` images whose time of
// day is nearest `around` (the distance measured within that day: a frame
// just after midnight is far from 23:30 of its own day); equally near ones
// go to the earlier time, then to the lower index. Images without a time are
// never chosen. The result is true for each chosen index.
std::vector<bool> select_per_day(const std::vector<std::optional<WallTime>>& times, int per_day,
                                 TimeOfDay around);

// What a brightness cut makes of an image.
enum class Brightness {
  enough,
  dark,
  // Could not be measured: it goes on to fail where its frame is made, and
  // says why there.
  unreadable,
};
using BrightnessTest = std::function<Brightness(std::size_t index)>;

struct DayChoice {
  std::vector<bool> chosen;
  // Tried and found dark.
  std::vector<bool> dark;
};

// select_per_day among the images that are bright enough: each day's images
// are tried nearest first, a dark one passed over for the next, until the
// day has `per_day` chosen. An unreadable one is chosen too (so that its
// failure is told) but takes no place of the day's count. Days are tried on
// several threads, so `test` must be safe to call concurrently; when
// `running` is given and cleared meanwhile, the days not yet tried keep
// nothing.
DayChoice select_bright_per_day(const std::vector<std::optional<WallTime>>& times, int per_day,
                                TimeOfDay around, const BrightnessTest& test,
                                const std::atomic<bool>* running = nullptr);

// Calls work(i) for every i below `count`, on several threads when there
// are at least `per_thread` items for each (reading files is mostly waiting,
// so it pays even on one core). Stops taking up items once `running` is
// cleared.
void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work,
                    const std::atomic<bool>* running = nullptr, std::size_t per_thread = 64);

// The order of the images by the moments of their capture, earliest first;
// equal moments and images without one (after all the others) keep their
// index order.
std::vector<std::size_t> capture_time_order(const std::vector<std::optional<std::int64_t>>& moments);

struct CaptureGap {
  WallTime from;  // the last capture time before the gap
  WallTime to;    // the first one after it
  bool operator==(const CaptureGap&) const = default;
};

// A capture time as the gaps need it: the wall time for the time of day, the
// moment (seconds since 1970 UTC) for the length of an interval, so that a
// clock change makes no gap.
struct CaptureInstant {
  WallTime wall;
  std::int64_t moment;
  // The moment is only the local zone's reading of a wall-clock time (an
  // EXIF date, a date in a name): the hour the autumn change repeats has
  // one such reading, so across it the wall times measure the interval.
  bool wall_clock = false;
};

// The intervals between successive moments of capture (in time order, each
// moment once) longer than three times their median and at least an hour
// long. Of a camera that pauses every day at the same hours (at most 2 % of
// the frames in that part of the day, over at least three days, a pause
// longer than three medians and an hour), the pause is no part of an
// interval's length: its nightly rest gives no gap, a day it stayed off
// does. Fewer than three moments give none.
std::vector<CaptureGap> find_capture_gaps(std::vector<CaptureInstant> times);
// Wall times alone (each its own moment).
std::vector<CaptureGap> find_capture_gaps(const std::vector<WallTime>& times);
inline constexpr WallTime kMinGapSeconds = 3600;

}  // namespace qc
