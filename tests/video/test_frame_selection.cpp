// Frames chosen and ordered by capture times with dates: per-day choice,
// capture-time order, gaps in the shooting, and the times read once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

TEST(SelectPerDay, ADarkFramePassesTheDaysChoiceToTheNextNearest) {
  const Times times = {
      at(1, 12, 0), at(1, 11, 0),  at(1, 13, 30),  // day 1: the nearest is dark
      at(2, 12, 0), at(2, 12, 30), at(2, 14, 0),   // day 2: the nearest cannot be read
      at(3, 12, 0), at(3, 12, 10),                 // day 3: all dark
  };
  const Brightness found[] = {Brightness::dark,       Brightness::enough, Brightness::enough,
                              Brightness::unreadable, Brightness::enough, Brightness::enough,
                              Brightness::dark,       Brightness::dark};
  std::atomic<int> tried{0};
  const DayChoice choice = select_bright_per_day(times, 1, {12, 0, 0}, [&](std::size_t i) {
    tried += 1;
    return found[i];
  });
  EXPECT_EQ(chosen_indices(choice.chosen), (std::vector<std::size_t>{1, 3, 4}));
  EXPECT_EQ(chosen_indices(choice.dark), (std::vector<std::size_t>{0, 6, 7}));
  EXPECT_EQ(tried.load(), 6);  // 13:30 and 14:00 are never measured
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
      {"repeated times count once",
       {at(1, 8, 0), at(1, 8, 0), at(1, 8, 0), at(1, 9, 0), at(1, 9, 0), at(1, 9, 10), at(1, 9, 20)},
       {{at(1, 8, 0), at(1, 9, 0)}}},
      {"two times", {at(1, 8, 0), at(4, 8, 0)}, {}},
      {"none", {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(find_capture_gaps(row.times), row.expected);
  }
}

// Sets the local zone for one test.
class ZoneForTest {
 public:
  explicit ZoneForTest(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneForTest() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneForTest(const ZoneForTest&) = delete;
  ZoneForTest& operator=(const ZoneForTest&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Wall times as a camera's names give them, each at the moment the local
// zone reads it as.
std::vector<CaptureInstant> instants(const std::vector<WallTime>& walls) {
  std::vector<CaptureInstant> out;
  for (const WallTime w : walls) out.push_back({w, static_cast<std::int64_t>(local_moment(w)), true});
  return out;
}

// Every `minutes` from `from` to `to` (wall times) on each of `days`.
std::vector<WallTime> shots(const std::vector<int>& days, int from_hour, int to_hour, int minutes,
                            int month = 12) {
  std::vector<WallTime> out;
  for (const int d : days)
    for (int m = from_hour * 60; m < to_hour * 60; m += minutes)
      out.push_back(make_wall_time({2026, month, d, m / 60, m % 60, 0}));
  return out;
}

TEST(FindCaptureGaps, CopiesNightlyPausesAndClockChangesMakeNoGap) {
  const ZoneForTest berlin("Europe/Berlin");
  const auto joined = [](std::vector<WallTime> a, const std::vector<WallTime>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<WallTime> day_cam = shots({1, 2, 3, 4, 5}, 8, 18, 10);
  struct Row {
    const char* what;
    std::vector<WallTime> times;
    std::vector<CaptureGap> expected;
  };
  const Row rows[] = {
      {"an archive present twice", joined(shots({1, 2}, 0, 24, 10), shots({1, 2}, 0, 24, 10)), {}},
      {"twice, with three hours missing",
       joined(joined(shots({1}, 0, 9, 10), shots({1}, 0, 9, 10)),
              joined(shots({1}, 12, 24, 10), shots({1}, 12, 24, 10))),
       {{at(1, 8, 50), at(1, 12, 0)}}},
      {"a daytime camera's nights", day_cam, {}},
      {"a daytime camera with a day off",
       joined(shots({1, 2, 4, 5}, 8, 18, 10), {}),
       {{at(2, 17, 50), at(4, 8, 0)}}},
      {"a daytime camera with a stray night shot", joined(day_cam, {at(2, 2, 0)}), {}},
      {"a daytime camera off from one afternoon",
       joined(joined(shots({1, 2}, 8, 18, 10), shots({3}, 8, 14, 10)), shots({4, 5}, 8, 18, 10)),
       {{at(3, 13, 50), at(4, 8, 0)}}},
      {"a camera of every hour of three days, off for three hours one night",
       joined(joined(shots({1}, 0, 24, 10), shots({2}, 0, 2, 10)),
              joined(shots({2}, 5, 24, 10), shots({3}, 0, 24, 10))),
       {{at(2, 1, 50), at(2, 5, 0)}}},
      // Wall-clock names through the spring clock change (02:00 becomes
      // 03:00 on 29 March 2026 in Berlin).
      {"spring forward",
       joined(shots({28}, 20, 24, 10, 3), joined(shots({29}, 0, 2, 10, 3), shots({29}, 3, 8, 10, 3))),
       {}},
      // And through the autumn one (03:00 becomes 02:00 on 25 October): the
      // repeated hour's names come once, read as summer time.
      {"fall back", joined(shots({24}, 20, 24, 10, 10), shots({25}, 0, 8, 10, 10)), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(find_capture_gaps(instants(row.times)), row.expected);
  }
}

TEST(CaptureTimeOrder, UnixSecondsThroughTheAutumnClockChangeSortByMoment) {
  const ZoneForTest berlin("Europe/Berlin");
  // Every 20 minutes from 01:00 CEST to 04:00 CET on 25 October 2026: the
  // wall hour 02:00-03:00 comes twice. Names in Unix seconds keep the
  // moments; given in path order, which is the order of the moments here.
  const std::int64_t start = local_moment(make_wall_time({2026, 10, 25, 1, 0, 0}));
  std::vector<std::optional<std::int64_t>> moments;
  std::vector<std::string> names;
  for (std::int64_t t = start; t <= start + 4 * 3600; t += 1200) {
    const std::string name = "/cam/" + std::to_string(t) + ".jpg";
    const auto read = capture_time_from_path(name);
    ASSERT_TRUE(read && read->unix_seconds);
    moments.push_back(*read->unix_seconds);
    names.push_back(format_wall_minutes(read->when));
  }
  // Read back to front, they come out front to back.
  std::reverse(moments.begin(), moments.end());
  std::vector<std::size_t> expected(moments.size());
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = expected.size() - 1 - i;
  EXPECT_EQ(capture_time_order(moments), expected);
  // The wall times repeat: 02:00, 02:20, 02:40 twice.
  EXPECT_EQ(std::count(names.begin(), names.end(), "2026-10-25 02:20"), 2);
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
