// Choosing and ordering a synthesis job's images by their capture times with
// dates: the times of all images read once, the frames of each day nearest
// a time of day, the order of capture, and the gaps in the shooting.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/wall_time.h"
#include "video/capture_time.h"

namespace qc {

// The capture time of every path (index for index) from the first of
// `sources` that has one, read on several threads. When `running` is given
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

// The order of the images by capture time, earliest first; equal times and
// images without a time (after all the others) keep their index order.
std::vector<std::size_t> capture_time_order(const std::vector<std::optional<WallTime>>& times);

struct CaptureGap {
  WallTime from;  // the last capture time before the gap
  WallTime to;    // the first one after it
  bool operator==(const CaptureGap&) const = default;
};

// The intervals between successive capture times (in time order) longer than
// three times their median and at least an hour long. Fewer than three times
// give none.
std::vector<CaptureGap> find_capture_gaps(std::vector<WallTime> times);
inline constexpr WallTime kMinGapSeconds = 3600;

}  // namespace qc
