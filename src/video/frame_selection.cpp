#include "video/frame_selection.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>
#include <tuple>

#include "video/image_prefetch.h"
#include "video/sources/frame_source.h"

namespace qc {

void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work,
                    const std::atomic<bool>* running, std::size_t per_thread) {
  std::atomic<std::size_t> next{0};
  // Each worker takes the next item.
  const auto drain = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      if (running && !running->load()) return;
      work(i);
    }
  };
  const std::size_t helpers = std::min(read_ahead_depth() + 1, count / std::max<std::size_t>(per_thread, 1));
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < helpers; ++k) {
    try {
      threads.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // no thread to spare: the caller's thread does the rest
    }
  }
  drain();
  for (auto& t : threads) t.join();
}

std::vector<std::optional<CaptureTime>> read_capture_times(const std::vector<std::string>& paths,
                                                           const std::vector<TimeSource>& sources,
                                                           const std::atomic<bool>* running) {
  std::vector<std::optional<CaptureTime>> times(paths.size());
  // The slots are distinct, so no lock is needed around the results.
  for_each_index(
      paths.size(), [&](std::size_t i) { times[i] = source_of(paths[i]).capture_time(paths[i], sources); },
      running);
  return times;
}

std::vector<std::optional<WallTime>> dated_times(const std::vector<std::optional<CaptureTime>>& times) {
  std::vector<std::optional<WallTime>> dated(times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (times[i]) dated[i] = times[i]->when;
  }
  return dated;
}

namespace {

// Per calendar day, the indices of its images, the nearest `around` first.
std::vector<std::vector<std::size_t>> ranked_days(const std::vector<std::optional<WallTime>>& times,
                                                  TimeOfDay around) {
  const int target = around.hour * 3600 + around.minute * 60 + around.second;
  // Per day: (distance, time, index) of each image.
  std::map<std::int64_t, std::vector<std::tuple<int, WallTime, std::size_t>>> days;
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (!times[i]) continue;
    const WallTime t = *times[i];
    days[wall_day(t)].emplace_back(std::abs(wall_second_of_day(t) - target), t, i);
  }
  std::vector<std::vector<std::size_t>> ranked;
  ranked.reserve(days.size());
  for (auto& [day, candidates] : days) {
    std::sort(candidates.begin(), candidates.end());
    auto& order = ranked.emplace_back();
    order.reserve(candidates.size());
    for (const auto& c : candidates) order.push_back(std::get<2>(c));
  }
  return ranked;
}

}  // namespace

std::vector<bool> select_per_day(const std::vector<std::optional<WallTime>>& times, int per_day,
                                 TimeOfDay around) {
  return select_bright_per_day(times, per_day, around, {}).chosen;
}

DayChoice select_bright_per_day(const std::vector<std::optional<WallTime>>& times, int per_day,
                                TimeOfDay around, const BrightnessTest& test,
                                const std::atomic<bool>* running) {
  DayChoice choice;
  choice.chosen.assign(times.size(), false);
  choice.dark.assign(times.size(), false);
  if (per_day <= 0) return choice;
  const std::vector<std::vector<std::size_t>> days = ranked_days(times, around);
  // Bytes, not bits: days tried on different threads write their own slots.
  std::vector<std::optional<Brightness>> found(times.size());
  std::vector<unsigned char> chosen(times.size(), 0);
  const auto choose = [&](std::size_t day) {
    int kept = 0;
    for (const std::size_t i : days[day]) {
      if (kept == per_day) break;
      const Brightness b = test ? test(i) : Brightness::enough;
      found[i] = b;
      if (b == Brightness::dark) continue;
      chosen[i] = 1;
      if (b == Brightness::enough) ++kept;
    }
  };
  if (test) {
    // A measure costs a decode: a few days a thread already pay.
    for_each_index(days.size(), choose, running, 4);
  } else {
    for (std::size_t d = 0; d < days.size(); ++d) choose(d);
  }
  for (const auto& day : days) {
    for (const std::size_t i : day) {
      choice.chosen[i] = chosen[i] != 0;
      choice.dark[i] = found[i] == Brightness::dark;
    }
  }
  return choice;
}

std::vector<std::size_t> capture_time_order(const std::vector<std::optional<std::int64_t>>& moments) {
  std::vector<std::size_t> order(moments.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (!moments[b]) return moments[a].has_value();
    return moments[a] && *moments[a] < *moments[b];
  });
  return order;
}

namespace {

constexpr int kMinutesPerDay = 24 * 60;
// The share of the frames a daily pause may hold (stray night shots).
constexpr double kPauseShare = 0.02;
constexpr int kPauseDays = 3;

struct DailyPause {
  int start_minute;  // minute of the day it begins, 0..1439
  int minutes;       // its length; it may run past midnight
};

// The longest stretch of the day, as a circle, that holds at most
// kPauseShare of the frames, when the frames span kPauseDays days and it is
// longer than `at_least` seconds.
std::optional<DailyPause> daily_pause(const std::vector<CaptureInstant>& times, double at_least) {
  std::vector<int> per_minute(kMinutesPerDay, 0);
  std::vector<std::int64_t> days;
  for (const CaptureInstant& t : times) {
    per_minute[static_cast<std::size_t>(wall_second_of_day(t.wall) / 60)] += 1;
    days.push_back(wall_day(t.wall));
  }
  std::sort(days.begin(), days.end());
  if (std::unique(days.begin(), days.end()) - days.begin() < kPauseDays) return std::nullopt;
  const auto allowed = static_cast<long long>(kPauseShare * static_cast<double>(times.size()));
  // Two pointers over the day twice round: [begin, end) holds at most
  // `allowed` frames and is shorter than a day.
  std::optional<DailyPause> best;
  long long inside = 0;
  int begin = 0;
  for (int end = 0; end < 2 * kMinutesPerDay; ++end) {
    inside += per_minute[static_cast<std::size_t>(end % kMinutesPerDay)];
    while (begin <= end && (inside > allowed || end - begin + 1 >= kMinutesPerDay)) {
      inside -= per_minute[static_cast<std::size_t>(begin % kMinutesPerDay)];
      ++begin;
    }
    const int length = end - begin + 1;
    if (length > 0 && (!best || length > best->minutes)) best = DailyPause{begin % kMinutesPerDay, length};
  }
  if (!best || best->minutes * 60.0 <= at_least || best->minutes * 60 < kMinGapSeconds) return std::nullopt;
  return best;
}

// How much of the wall-time stretch [from, to] the daily pause covers.
WallTime pause_within(const DailyPause& pause, WallTime from, WallTime to) {
  WallTime covered = 0;
  for (std::int64_t day = wall_day(from) - 1; day <= wall_day(to); ++day) {
    const WallTime begin = day * kSecondsPerDay + pause.start_minute * 60;
    const WallTime end = begin + pause.minutes * 60;
    covered += std::max<WallTime>(0, std::min(to, end) - std::max(from, begin));
  }
  return covered;
}

}  // namespace

std::vector<CaptureGap> find_capture_gaps(std::vector<CaptureInstant> times) {
  std::vector<CaptureGap> gaps;
  std::sort(times.begin(), times.end(),
            [](const CaptureInstant& a, const CaptureInstant& b) { return a.moment < b.moment; });
  // A picture present twice (an archive copied into two folders) is one
  // moment of shooting.
  times.erase(
      std::unique(times.begin(), times.end(),
                  [](const CaptureInstant& a, const CaptureInstant& b) { return a.moment == b.moment; }),
      times.end());
  if (times.size() < 3) return gaps;
  std::vector<std::int64_t> intervals(times.size() - 1);
  for (std::size_t i = 0; i + 1 < times.size(); ++i) {
    intervals[i] = times[i + 1].moment - times[i].moment;
    if (times[i].wall_clock && times[i + 1].wall_clock)
      intervals[i] = std::min<std::int64_t>(intervals[i], times[i + 1].wall - times[i].wall);
  }
  std::vector<std::int64_t> sorted = intervals;
  const std::size_t mid = sorted.size() / 2;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(mid), sorted.end());
  double median = static_cast<double>(sorted[mid]);
  if (sorted.size() % 2 == 0) {
    const std::int64_t below =
        *std::max_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(mid));
    median = (median + static_cast<double>(below)) / 2;
  }
  const std::optional<DailyPause> pause = daily_pause(times, 3 * median);
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    std::int64_t length = intervals[i];
    if (pause && length >= kMinGapSeconds) {
      length = std::max<std::int64_t>(0, length - pause_within(*pause, times[i].wall, times[i + 1].wall));
    }
    if (length >= kMinGapSeconds && static_cast<double>(length) > 3 * median)
      gaps.push_back({times[i].wall, times[i + 1].wall});
  }
  return gaps;
}

std::vector<CaptureGap> find_capture_gaps(const std::vector<WallTime>& times) {
  std::vector<CaptureInstant> instants;
  instants.reserve(times.size());
  for (const WallTime t : times) instants.push_back({t, t});
  return find_capture_gaps(std::move(instants));
}

}  // namespace qc
