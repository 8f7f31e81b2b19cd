#include "video/frame_selection.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>
#include <tuple>

#include "video/image_prefetch.h"

namespace qc {

std::vector<std::optional<CaptureTime>> read_capture_times(const std::vector<std::string>& paths,
                                                           const std::vector<TimeSource>& sources,
                                                           const std::atomic<bool>* running) {
  std::vector<std::optional<CaptureTime>> times(paths.size());
  std::atomic<std::size_t> next{0};
  // Each worker takes the next unread image; the slots are distinct, so no
  // lock is needed around the results.
  const auto work = [&] {
    for (std::size_t i = next++; i < paths.size(); i = next++) {
      if (running && !running->load()) return;
      times[i] = read_capture_time(paths[i], sources);
    }
  };
  // Reading is mostly waiting on the file system, so it pays to ask for
  // several files at once even on one core.
  const std::size_t helpers = std::min(read_ahead_depth() + 1, paths.size() / 64);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < helpers; ++k) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to spare: the caller's thread reads the rest
    }
  }
  work();
  for (auto& t : threads) t.join();
  return times;
}

std::vector<std::optional<WallTime>> dated_times(const std::vector<std::optional<CaptureTime>>& times) {
  std::vector<std::optional<WallTime>> dated(times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (times[i]) dated[i] = times[i]->when;
  }
  return dated;
}

std::vector<bool> select_per_day(const std::vector<std::optional<WallTime>>& times, int per_day,
                                 TimeOfDay around) {
  std::vector<bool> chosen(times.size(), false);
  if (per_day <= 0) return chosen;
  const int target = around.hour * 3600 + around.minute * 60 + around.second;
  // Per day: (distance, time, index) of each image, the nearest first.
  std::map<std::int64_t, std::vector<std::tuple<int, WallTime, std::size_t>>> days;
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (!times[i]) continue;
    const WallTime t = *times[i];
    days[wall_day(t)].emplace_back(std::abs(wall_second_of_day(t) - target), t, i);
  }
  for (auto& [day, candidates] : days) {
    const auto keep = std::min(candidates.size(), static_cast<std::size_t>(per_day));
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep),
                      candidates.end());
    for (std::size_t k = 0; k < keep; ++k) chosen[std::get<2>(candidates[k])] = true;
  }
  return chosen;
}

std::vector<std::size_t> capture_time_order(const std::vector<std::optional<WallTime>>& times) {
  std::vector<std::size_t> order(times.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (!times[b]) return times[a].has_value();
    return times[a] && *times[a] < *times[b];
  });
  return order;
}

std::vector<CaptureGap> find_capture_gaps(std::vector<WallTime> times) {
  std::vector<CaptureGap> gaps;
  if (times.size() < 3) return gaps;
  std::sort(times.begin(), times.end());
  std::vector<WallTime> intervals(times.size() - 1);
  for (std::size_t i = 0; i + 1 < times.size(); ++i) intervals[i] = times[i + 1] - times[i];
  std::vector<WallTime> sorted = intervals;
  const std::size_t mid = sorted.size() / 2;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(mid), sorted.end());
  double median = static_cast<double>(sorted[mid]);
  if (sorted.size() % 2 == 0) {
    const WallTime below =
        *std::max_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(mid));
    median = (median + static_cast<double>(below)) / 2;
  }
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    if (intervals[i] >= kMinGapSeconds && static_cast<double>(intervals[i]) > 3 * median)
      gaps.push_back({times[i], times[i + 1]});
  }
  return gaps;
}

}  // namespace qc
