// The synthesis job choosing frames by capture time, on small archives whose
// truth is known: one or two frames per day, capture-time order, gaps in
// the shooting, dark frames left out, and times from names and file dates.
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/ffmpeg.h"
#include "video/job_harness.h"
#include "video/textured_frames.h"

namespace qc {
namespace {

using test::frame_levels;
using test::set_capture_time;
using test::write_grey_image;

using FrameChoiceTest = test::JobTest;

void expect_levels(const std::vector<double>& got, const std::vector<double>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 6.0) << "frame " << i;
}

// Sets the file's modification time to the given local wall time.
void set_local_mtime(const std::string& path, int y, int mo, int d, int h, int mi) {
  const std::time_t t = local_moment(make_wall_time({y, mo, d, h, mi, 0}));
  const utimbuf times{t, t};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// Every three hours on 1, 2, 4 and 5 December (the 3rd missing), named so
// that path order (hour first) is not time order. The frames at 12:00 and
// 15:00 are greys 30, 55, ... 205 in time order; all others are 240.
class ArchiveTest : public FrameChoiceTest {
 protected:
  void SetUp() override {
    FrameChoiceTest::SetUp();
    const std::string src = folder("cam");
    int chosen = 0;
    for (const int day : {1, 2, 4, 5}) {
      for (int hour = 0; hour < 24; hour += 3) {
        char name[64];
        std::snprintf(name, sizeof name, "/h%02d_d%02d.jpg", hour, day);
        const bool noonish = hour == 12 || hour == 15;
        write_grey_image(src + name, noonish ? 30 + 25 * chosen++ : 240);
        char when[32];
        std::snprintf(when, sizeof when, "2026:12:%02d %02d:00:00", day, hour);
        set_capture_time(src + name, when);
      }
    }
    job.state.vid_source_folders.append(src);
    job.settings.vid_save_path.set(out);
  }

  const std::string out = dir / "out.mp4";
};

TEST_F(ArchiveTest, OneFramePerDayNearestTheHourTiesToTheEarlierAndTheGapIsReported) {
  job.adjust_request = [](SynthesisRequest& r) {
    r.per_day = 1;
    r.around = {13, 30, 0};  // 12:00 and 15:00 are equally near
  };

  job.run_and_drain();

  expect_levels(frame_levels(out, 64, 48), {30, 80, 130, 180});
  EXPECT_EQ(job.events_starting("log Gap"),
            (std::vector<std::string>{"log Gap in capture times: 2026-12-02 21:00 to 2026-12-04 00:00"}));
  EXPECT_EQ(job.events_starting("log Frames:"),
            (std::vector<std::string>{"log Frames: 4 | Dropped by window: 0 | Failed: 0 | Length: 0.4 s | "
                                      "Dropped by selection: 28 | Gaps: 1"}));
  EXPECT_EQ(job.result().images_selected_out, 28);
  EXPECT_EQ(job.result().gaps, (std::vector<CaptureGap>{{make_wall_time({2026, 12, 2, 21, 0, 0}),
                                                         make_wall_time({2026, 12, 4, 0, 0, 0})}}));
}

TEST_F(ArchiveTest, TwoPerDayInCaptureTimeOrderOrInPathOrder) {
  const auto two_per_day = [](SynthesisRequest& r) {
    r.per_day = 2;
    r.around = {13, 30, 0};
  };
  job.adjust_request = [&](SynthesisRequest& r) {
    two_per_day(r);
    r.order_by_time = true;
  };
  job.run_and_drain();
  expect_levels(frame_levels(out, 64, 48), {30, 55, 80, 105, 130, 155, 180, 205});

  // In path order the 12:00 frames of all days come before the 15:00 ones.
  test::JobHarness by_path;
  by_path.state.vid_source_folders.append(dir / "cam");
  by_path.settings.vid_save_path.set(out);
  by_path.adjust_request = two_per_day;
  by_path.run_and_drain();
  expect_levels(frame_levels(out, 64, 48), {30, 80, 130, 180, 55, 105, 155, 205});
  // A window keeps the choice to the frames inside it.
  test::JobHarness windowed;
  windowed.state.vid_source_folders.append(dir / "cam");
  windowed.settings.vid_save_path.set(out);
  windowed.settings.filter_enable.set(true);
  windowed.settings.filter_start.set("14:00");
  windowed.settings.filter_end.set("23:00");
  windowed.adjust_request = [&](SynthesisRequest& r) {
    two_per_day(r);
    r.per_day = 1;
  };
  windowed.run_and_drain();
  expect_levels(frame_levels(out, 64, 48), {55, 105, 155, 205});
  EXPECT_EQ(windowed.result().images_filtered, 20);     // 00:00 to 12:00
  EXPECT_EQ(windowed.result().images_selected_out, 8);  // 18:00 and 21:00
}

TEST_F(FrameChoiceTest, FramesDarkerThanTheCutAreLeftOutAndCounted) {
  const std::string src = folder("src");
  const int levels[] = {10, 200, 30, 180, 54, 66};
  for (int i = 0; i < 6; ++i) write_grey_image(src + "/" + std::to_string(i) + ".jpg", levels[i]);
  write_grey_image(src + "/6.png", 40);
  write_grey_image(src + "/7.png", 90);
  job.state.vid_source_folders.append(src);
  const std::string out = dir / "out.mp4";
  job.settings.vid_save_path.set(out);
  job.adjust_request = [](SynthesisRequest& r) { r.min_brightness = 60; };

  job.run_and_drain();

  expect_levels(frame_levels(out, 64, 48), {200, 180, 66, 90});
  EXPECT_EQ(job.events_starting("log Frames:"),
            (std::vector<std::string>{
                "log Frames: 4 | Dropped by window: 0 | Failed: 0 | Length: 0.4 s | Dropped as dark: 4"}));
  EXPECT_EQ(job.result().images_dark, 4);
}

// A fixed camera over two unrelated scenes: the second scene's first frame
// matches too few corners of the first scene's, becomes the reference, and
// the log says so once.
TEST_F(FrameChoiceTest, AFixedCameraRenewsItsReferenceOnceAndSaysWhen) {
  const std::string src = folder("src");
  for (int scene = 0; scene < 2; ++scene) {
    cv::Mat texture(240, 320, CV_8UC3);
    cv::RNG rng(7 + scene);
    rng.fill(texture, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(texture, texture, {0, 0}, 2.0);
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(cv::imwrite(src + "/" + std::to_string(scene) + std::to_string(i) + ".png", texture));
  }
  job.state.vid_source_folders.append(src);
  job.settings.vid_save_path.set(dir / "out.mp4");
  job.settings.vid_stabilize.set(true);
  job.settings.vid_fixed_camera.set(true);

  job.run_and_drain();

  const auto renewals = job.events_starting("log Fixed camera:");
  ASSERT_EQ(renewals.size(), 1u) << ::testing::PrintToString(job.events);
  EXPECT_EQ(renewals[0].rfind("log Fixed camera: 10.png matched too few corners of the reference (", 0), 0u)
      << renewals[0];
  EXPECT_EQ(job.result().frames_written, 6);
}

// A fixed camera knocked off after its fifth frame (in two steps, the
// farther knock followed from the nearer): at the default crop the
// log says once, at that frame, how much crop the alignment needs; the
// automatic crop finds it first and hides every edge, up to the largest crop
// that can be set, beyond which that frame says so.
TEST_F(FrameChoiceTest, ABumpBeyondTheCropIsSaidOnceAndTheAutomaticCropHidesIt) {
  constexpr int kMargin = 80;
  const cv::Size size(320, 240);
  const cv::Mat scene = test::textured_scene(size.width + 2 * kMargin, size.height + 2 * kMargin, 9);
  struct Row {
    const char* what;
    bool automatic;
    cv::Point bump;
    cv::Point step;          // the fifth frame's, on the way
    const char* auto_line;   // nullptr: none
    const char* short_line;  // a part of it; nullptr: none
  };
  const Row rows[] = {
      {"5 %", false, {24, 16}, {24, 16}, nullptr, "log 5.png: its alignment needs a crop of 7.5 % ("},
      // 24 px of 320 columns, and two pixels to spare.
      {"auto", true, {24, 16}, {24, 16}, "log Automatic crop: 8.3 % hides every black edge", nullptr},
      {"auto beyond the largest crop",
       true,
       {70, 20},
       {35, 10},
       nullptr,
       "log 6.png: its alignment needs a crop of 21.9 % (70 px at the sides, 53 px at top and bottom), more "
       "than the largest crop, 20.0 %: black edges show"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string src = folder(std::string("src ") + row.what);
    for (int i = 0; i < 10; ++i) {
      const cv::Mat view = test::view_of(scene, size,
                                         i < 5    ? cv::Point(0, 0)
                                         : i == 5 ? row.step
                                                  : row.bump,
                                         kMargin);
      cv::Mat bgr;
      cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
      ASSERT_TRUE(cv::imwrite(src + "/" + std::to_string(i) + ".png", bgr));
    }
    test::JobHarness run;
    run.state.vid_source_folders.append(src);
    const std::string out = dir / "out.mp4";
    run.settings.vid_save_path.set(out);
    run.settings.vid_stabilize.set(true);
    run.settings.vid_fixed_camera.set(true);
    run.adjust_request = [&](SynthesisRequest& r) { r.auto_crop = row.automatic; };
    run.run_and_drain();
    std::vector<std::string> short_lines;
    for (const std::string& line : run.events_starting("log "))
      if (line.find(": its alignment needs a crop of ") != std::string::npos) short_lines.push_back(line);
    const auto auto_lines = run.events_starting("log Automatic crop: ");
    EXPECT_EQ(run.result().frames_written, 10);
    EXPECT_EQ(auto_lines,
              row.auto_line ? std::vector<std::string>{row.auto_line} : std::vector<std::string>{})
        << ::testing::PrintToString(run.events);
    ASSERT_EQ(short_lines.size(), row.short_line ? 1u : 0u) << ::testing::PrintToString(run.events);
    if (row.short_line) {
      EXPECT_NE(short_lines[0].find(row.short_line), std::string::npos) << short_lines[0];
    }
  }
}

// JPEGs without EXIF: the window judges them by the time in their names or
// by their file times, only when asked to; with EXIF alone they all pass.
TEST_F(FrameChoiceTest, TimesFromNamesAndFileDatesReachTheWindow) {
  const std::string named = folder("named");
  const std::string dated = folder("dated");
  const int hours[] = {7, 8, 12, 18, 19};
  for (int i = 0; i < 5; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/cam_20261213_%02d00.jpg", hours[i]);
    write_grey_image(named + name, 40 + 40 * i);
    const std::string plain = dated + "/" + std::string(1, static_cast<char>('a' + i)) + ".jpg";
    write_grey_image(plain, 40 + 40 * i);
    set_local_mtime(plain, 2026, 12, 13, hours[i], 0);
  }
  struct Row {
    std::string folder;
    std::vector<TimeSource> sources;
    std::vector<double> expected;
  };
  const Row rows[] = {
      {named, {TimeSource::exif}, {40, 80, 120, 160, 200}},
      {named, {TimeSource::exif, TimeSource::name}, {80, 120, 160}},
      {dated, {TimeSource::exif, TimeSource::name}, {40, 80, 120, 160, 200}},
      {dated, {TimeSource::file}, {80, 120, 160}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.folder + " from " + time_sources_text(row.sources));
    test::JobHarness run;
    run.state.vid_source_folders.append(row.folder);
    const std::string out = dir / "out.mp4";
    run.settings.vid_save_path.set(out);
    run.settings.filter_enable.set(true);
    run.adjust_request = [&](SynthesisRequest& r) { r.time_from = row.sources; };
    run.run_and_drain();
    expect_levels(frame_levels(out, 64, 48), row.expected);
    EXPECT_TRUE(run.events_starting("log Gap").empty());
  }
}

// The capture time drawn into the frames that have one, after the
// processors: a dark box on a white sky lowers the frame's mean, and a frame
// without a capture time stays as it was.
TEST_F(FrameChoiceTest, StampsTheCaptureTimeIntoFramesThatHaveOne) {
  const std::string src = folder("stamp");
  write_grey_image(src + "/a.jpg", 250, 160, 90);
  set_capture_time(src + "/a.jpg", "2026:12:13 08:00:00");
  write_grey_image(src + "/b.jpg", 250, 160, 90);
  job.state.vid_source_folders.append(src);
  const std::string out = dir / "stamped.mp4";
  job.settings.vid_save_path.set(out);
  job.adjust_request = [](SynthesisRequest& r) { r.stamp_format = "%Y-%m-%d %H:%M"; };

  job.run_and_drain();

  const std::vector<double> levels = frame_levels(out, 160, 90);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_LT(levels[0], 245.0) << "the stamped frame";
  EXPECT_NEAR(levels[1], 250.0, 2.0) << "the frame without a capture time";
}

// Three days of a camera named by its times: 05:00 (dark; a portrait frame
// on the first day), 08:00 to 16:00 every two hours, 20:00 (dark); the noon
// frame of the second day is dark too. Every cut runs before the per-day
// choice, and the video's size is the first kept frame's.
TEST_F(FrameChoiceTest, CutsComeBeforeTheChoiceAndTheFirstKeptFrameSizesTheVideo) {
  const std::string src = folder("cam");
  for (const int day : {1, 2, 3}) {
    for (const int hour : {5, 8, 10, 12, 14, 16, 20}) {
      char name[64];
      std::snprintf(name, sizeof name, "/cam_202612%02d_%02d00.jpg", day, hour);
      const bool dark = hour == 5 || hour == 20 || (day == 2 && hour == 12);
      const bool portrait = day == 1 && hour == 5;
      write_grey_image(src + name, dark ? 15 : 100 + 10 * hour, portrait ? 48 : 64, portrait ? 64 : 48);
    }
  }
  // The same camera with its first two images empty uploads.
  const std::string broken = folder("broken");
  std::filesystem::copy(src, broken);
  for (const char* name : {"/cam_20261201_0500.jpg", "/cam_20261201_0800.jpg"})
    std::fclose(std::fopen((broken + name).c_str(), "w"));
  struct Row {
    const char* what;
    const std::string& source;
    std::optional<FilterWindow> window;
    int per_day;
    std::optional<int> min_brightness;
    int frames;
    const char* size;
    std::vector<double> levels;  // of the frames, when checked
  };
  const FilterWindow day_hours{{8, 0, 0}, {18, 0, 0}};
  const Row rows[] = {
      {"nothing left out: the portrait frame sizes the video", src, {}, 0, {}, 21, "48x64", {}},
      {"a window", src, day_hours, 0, {}, 15, "64x48", {}},
      {"one a day", src, {}, 1, {}, 3, "64x48", {220, 15, 220}},
      {"dark frames", src, {}, 0, 40, 14, "64x48", {}},
      {"one a day, not dark", src, {}, 1, 40, 3, "64x48", {220, 200, 220}},
      {"two a day in the window, not dark", src, day_hours, 2, 40, 6, "64x48", {}},
      {"the first two images empty: the first readable one sizes the video",
       broken,
       {},
       0,
       {},
       19,
       "64x48",
       {}},
      {"the window's first image empty", broken, day_hours, 0, {}, 14, "64x48", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::JobHarness run;
    run.state.vid_source_folders.append(row.source);
    const std::string out = dir / "out.mp4";
    run.settings.vid_save_path.set(out);
    run.adjust_request = [&row](SynthesisRequest& r) {
      r.time_from = {TimeSource::name};
      r.window_asked = row.window.has_value();
      r.window = row.window;
      r.per_day = row.per_day;
      r.min_brightness = row.min_brightness;
    };
    run.run_and_drain();
    EXPECT_EQ(run.result().frames_written, row.frames);
    // Both empty uploads are counted as failed (the window's, too, cannot be
    // opened); the job goes on.
    EXPECT_EQ(run.result().images_failed, row.source == broken ? 2 : 0);
    const auto output = run.events_starting("log Output: ");
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(output[0].substr(12, output[0].find(' ', 12) - 12), row.size);
    const std::string size = row.size;
    const int width = std::stoi(size.substr(0, size.find('x')));
    const int height = std::stoi(size.substr(size.find('x') + 1));
    EXPECT_EQ(test::probe(out, "v", "stream=width,height"),
              (std::vector<std::string>{std::to_string(width), std::to_string(height)}));
    if (!row.levels.empty()) expect_levels(frame_levels(out, width, height), row.levels);
  }

  // When no image that makes a frame can be read, the job fails on the first.
  const std::string empty = folder("empty");
  for (const char* name : {"/cam_20261201_0800.jpg", "/cam_20261201_1000.jpg"})
    std::fclose(std::fopen((empty + name).c_str(), "w"));
  job.state.vid_source_folders.append(empty);
  job.settings.vid_save_path.set(dir / "none.mp4");
  job.run_and_drain();
  EXPECT_EQ(job.result().outcome, SynthesisResult::Outcome::failed);
  EXPECT_NE(job.result().failure.find("cam_20261201_0800.jpg: "), std::string::npos) << job.result().failure;
  EXPECT_FALSE(std::filesystem::exists(dir / "none.mp4"));
}

// A day's nearest image that cannot be read (an empty upload, a folder named
// like an image) fails with its reason, and the day keeps its next nearest.
TEST_F(FrameChoiceTest, AnUnreadableNearestImageLeavesItsDayTheNextNearest) {
  const std::string src = folder("cam");
  for (const int day : {1, 2, 3}) {
    for (const int hour : {8, 12, 16}) {
      char name[64];
      std::snprintf(name, sizeof name, "/cam_202612%02d_%02d00.jpg", day, hour);
      write_grey_image(src + name, 20 + 10 * hour);
    }
  }
  std::fclose(std::fopen((src + "/cam_20261202_1200.jpg").c_str(), "w"));
  std::filesystem::remove(src + "/cam_20261203_1200.jpg");
  std::filesystem::create_directory(src + "/cam_20261203_1200.jpg");
  job.state.vid_source_folders.append(src);
  const std::string out = dir / "out.mp4";
  job.settings.vid_save_path.set(out);
  job.adjust_request = [](SynthesisRequest& r) {
    r.time_from = {TimeSource::name};
    r.per_day = 1;
  };
  job.run_and_drain();
  EXPECT_EQ(job.result().frames_written, 3);
  EXPECT_EQ(job.result().images_failed, 2);
  // Noon on the 1st, then 08:00 (nearer than 16:00 by its tie) on the others.
  expect_levels(frame_levels(out, 64, 48), {140, 100, 100});
}

// Images without the times the options need: the log says how many, and
// what to try, before any frame.
TEST_F(FrameChoiceTest, MostImagesWithoutTheTimeNeededAreToldWithTheFix) {
  const std::string src = folder("20261201");
  for (int i = 0; i < 12; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/%02d00.jpg", 8 + i);
    write_grey_image(src + name, 100);
  }
  job.state.vid_source_folders.append(src);
  job.settings.vid_save_path.set(dir / "out.mp4");
  job.settings.vid_per_day.set(2);

  job.run_and_drain();

  const auto lines = job.events_starting("log ");
  const auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  const auto told = at("log 12 images have no EXIF time; try Capture time from: EXIF, then file name");
  ASSERT_LT(told, static_cast<long>(lines.size()));
  EXPECT_EQ(at("log Capture times: EXIF 0, none 12"), told - 1);
  EXPECT_EQ(job.events.back(), "finished no_frames");

  // With names asked, the date folder dates them and nothing is said.
  test::JobHarness named;
  named.state.vid_source_folders.append(src);
  named.settings.vid_save_path.set(dir / "out.mp4");
  named.settings.vid_per_day.set(2);
  named.settings.vid_time_from.set("exif,name");
  named.run_and_drain();
  EXPECT_EQ(named.events_starting("log Capture times:"),
            (std::vector<std::string>{"log Capture times: EXIF 0, file name 12, none 0"}));
  EXPECT_TRUE(named.events_starting("log 12 images").empty());
  EXPECT_EQ(named.result().frames_written, 2);
}

}  // namespace
}  // namespace qc
