// Frames chosen and ordered by capture times with dates: per-day choice,
// capture-time order, gaps in the shooting, and the times read once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "video/frame_selection.h"

namespace qc {
namespace {

using Times = std::vector<std::optional<WallTime>>;

WallTime at(int d, int h, int mi, int s = 0) { return make_wall_time({2026, 12, d, h, mi, s}); }

std::vector<std::size_t> chosen_indices(const std::vector<bool>& chosen) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < chosen.size(); ++i)
    if (chosen[i]) out.push_back(i);
  return out;
}

TEST(SelectPerDay, KeepsTheNearestFramesOfEachDayThatHasFrames) {
  const Times times = {
      at(1, 11, 0),   // 0: day 1, an hour early
      at(1, 12, 40),  // 1: day 1, 40 min late
      at(1, 12, 20),  // 2: day 1, nearest
      std::nullopt,   // 3: no time: never chosen
      at(3, 11, 30),  // 4: day 3 (day 2 has nothing): a tie, the earlier wins
      at(3, 12, 30),  // 5
      at(4, 9, 0),    // 6: day 4's only frame, however far
      at(5, 12, 0),   // 7: two frames at one time: the lower index
      at(5, 12, 0),   // 8
  };
  struct Row {
    int per_day;
    TimeOfDay around;
    std::vector<std::size_t> expected;
  };
  const Row rows[] = {
      {1, {12, 0, 0}, {2, 4, 6, 7}},
      {2, {12, 0, 0}, {1, 2, 4, 5, 6, 7, 8}},
      {5, {12, 0, 0}, {0, 1, 2, 4, 5, 6, 7, 8}},
      {1, {0, 0, 0}, {0, 4, 6, 7}},
      {0, {12, 0, 0}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.per_day << " around " << format_time_of_day(row.around));
    EXPECT_EQ(chosen_indices(select_per_day(times, row.per_day, row.around)), row.expected);
  }
}

TEST(SelectPerDay, DaysEndAtMidnight) {
  // Around 23:30: the frame ten minutes after midnight belongs to the next
  // day and stands far from that day's 23:30; the evening frame is nearer.
  const Times times = {at(1, 22, 50), at(1, 23, 50), at(2, 0, 10), at(2, 22, 0), at(3, 0, 5)};
  EXPECT_EQ(chosen_indices(select_per_day(times, 1, {23, 30, 0})), (std::vector<std::size_t>{1, 3, 4}));
  EXPECT_EQ(chosen_indices(select_per_day(times, 1, {0, 0, 0})), (std::vector<std::size_t>{0, 2, 4}));
}

TEST(CaptureTimeOrder, EarliestFirstThenTiesAndUntimedInIndexOrder) {
  const Times times = {std::nullopt, at(2, 8, 0), at(1, 23, 0), std::nullopt, at(1, 23, 0), at(1, 7, 0)};
  EXPECT_EQ(capture_time_order(times), (std::vector<std::size_t>{5, 2, 4, 1, 0, 3}));
  EXPECT_TRUE(capture_time_order({}).empty());
}

TEST(FindCaptureGaps, LongerThanThreeMediansAndAtLeastAnHour) {
  // Hourly frames over 1-6 December with 3 and 4 December missing, given in
  // no particular order.
  std::vector<WallTime> hourly;
  for (int d : {6, 1, 5, 2})
    for (int h = 0; h < 24; ++h) hourly.push_back(at(d, h, 0));
  EXPECT_EQ(find_capture_gaps(hourly), (std::vector<CaptureGap>{{at(2, 23, 0), at(5, 0, 0)}}));

  struct Row {
    const char* what;
    std::vector<WallTime> times;
    std::vector<CaptureGap> expected;
  };
  const Row rows[] = {
      {"under an hour, though ten medians",
       {at(1, 8, 0), at(1, 8, 5), at(1, 8, 10), at(1, 9, 5), at(1, 9, 10)},
       {}},
      {"an hour, more than three medians",
       {at(1, 8, 0), at(1, 8, 5), at(1, 8, 10), at(1, 9, 10), at(1, 9, 15)},
       {{at(1, 8, 10), at(1, 9, 10)}}},
      {"exactly three medians is no gap",
       {at(1, 0, 0), at(1, 2, 0), at(1, 4, 0), at(1, 10, 0), at(1, 12, 0)},
       {}},
      {"repeated times make the median 0",
       {at(1, 8, 0), at(1, 8, 0), at(1, 8, 0), at(1, 9, 0), at(1, 9, 0)},
       {{at(1, 8, 0), at(1, 9, 0)}}},
      {"two times", {at(1, 8, 0), at(4, 8, 0)}, {}},
      {"none", {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(find_capture_gaps(row.times), row.expected);
  }
}

TEST(ReadCaptureTimes, EveryPathGetsItsOwnTimeAndAStopLeavesTheRestUnread) {
  // Names alone carry the times, so no file is needed; enough paths to be
  // shared among threads.
  std::vector<std::string> paths;
  for (int i = 0; i < 500; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/nowhere/cam_202612%02d_%02d%02d.jpg", 1 + i / 100, i / 60 % 24,
                  i % 60);
    paths.push_back(i % 7 == 3 ? "/nowhere/untimed.jpg" : name);
  }
  const auto times = read_capture_times(paths, {TimeSource::exif, TimeSource::name});
  ASSERT_EQ(times.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto expected = capture_time_from_name(paths[i].substr(9));
    ASSERT_EQ(times[i] ? times[i]->when : std::nullopt, expected) << paths[i];
  }
  const std::atomic<bool> stopped{false};
  for (const auto& t : read_capture_times(paths, {TimeSource::name}, &stopped)) EXPECT_FALSE(t);
}

}  // namespace
}  // namespace qc
