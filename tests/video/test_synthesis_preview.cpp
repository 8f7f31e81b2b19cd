// The summary before Start against real JPEGs with known capture times: the
// images per folder and their dates, what the window and the per-day choice
// keep, the video's length, and the pictures of the first and last frame.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "base/catalogue.h"
#include "video/small_archive.h"
#include "video/synthesis_preview.h"
#include "video/synthesis_report.h"

namespace qc {
namespace {

using test::write_small_archive;

constexpr WallTime at(int day, int hour) { return make_wall_time({2026, 12, day, hour, 0, 0}); }

double mean_level(const cv::Mat& rgb) { return cv::mean(rgb)[0]; }

class PreviewTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  const test::SmallArchive archive = write_small_archive(dir);
};

TEST_F(PreviewTest, FoldersTheirDatesAndWhatTheWindowKeeps) {
  SynthesisRequest request;
  // A missing folder, and "a" again under another name: neither adds images.
  request.folders = {archive.a, archive.b, dir / "gone", archive.a + "/"};
  request.fps = 2;
  request.window_asked = true;
  request.window = parse_filter_window("08:00", "17:00");

  const SynthesisPreview p = preview_synthesis(request);

  ASSERT_EQ(p.folders.size(), 4u);
  EXPECT_EQ(p.folders[0].images, 6u);
  EXPECT_EQ(p.folders[0].first, at(1, 6));
  EXPECT_EQ(p.folders[0].last, at(2, 18));
  EXPECT_EQ(p.folders[0].undated, 0u);
  EXPECT_EQ(p.folders[1].images, 3u);
  EXPECT_EQ(p.folders[1].first, at(5, 9));
  EXPECT_EQ(p.folders[1].last, at(5, 15));
  EXPECT_EQ(p.folders[1].undated, 1u);
  EXPECT_EQ(p.folders[2].images, 0u);
  EXPECT_NE(p.folders[2].problem.find("No such file or directory"), std::string::npos);
  EXPECT_EQ(p.folders[3].images, 0u);
  EXPECT_TRUE(p.folders[3].problem.empty());
  EXPECT_EQ(p.total, 9u);

  // 12:00 of both days, both of b's times and b's image without a time.
  EXPECT_EQ(p.kept, 5u);
  EXPECT_EQ(p.window_out, 4u);
  EXPECT_EQ(p.selection_out, 0u);
  EXPECT_FALSE(p.window_unreadable);
  EXPECT_DOUBLE_EQ(p.video_seconds, 2.5);

  EXPECT_EQ(p.first_frame.path, archive.a + "/d1_12.jpg");
  EXPECT_EQ(p.last_frame.path, archive.b + "/x_3.jpg");
  // 320 x 240 into the default 96 x 64 box: 85 x 64, decoded.
  ASSERT_EQ(p.first_frame.rgb.type(), CV_8UC3);
  EXPECT_EQ(p.first_frame.rgb.size(), cv::Size(85, 64));
  EXPECT_EQ(p.last_frame.rgb.size(), cv::Size(85, 64));
  EXPECT_NEAR(mean_level(p.first_frame.rgb), 40, 4);
  EXPECT_NEAR(mean_level(p.last_frame.rgb), 200, 4);
}

TEST_F(PreviewTest, OneFramePerDayInCaptureTimeOrder) {
  SynthesisRequest request;
  request.folders = {archive.b, archive.a};
  request.fps = 3;
  request.order_by_time = true;
  request.per_day = 1;
  request.around = {12, 0, 0};

  const SynthesisPreview p = preview_synthesis(request, PictureBox{40, 40});

  // 12:00 of the 1st and 2nd; on the 5th 09:00 and 15:00 are equally near
  // and the earlier goes; the image without a time belongs to no day.
  EXPECT_EQ(p.kept, 3u);
  EXPECT_EQ(p.selection_out, 6u);
  EXPECT_EQ(p.window_out, 0u);
  EXPECT_DOUBLE_EQ(p.video_seconds, 1.0);
  EXPECT_EQ(p.first_frame.path, archive.a + "/d1_12.jpg");
  EXPECT_EQ(p.last_frame.path, archive.b + "/x_1.jpg");
  EXPECT_EQ(p.last_frame.rgb.size(), cv::Size(40, 30));
  EXPECT_NEAR(mean_level(p.last_frame.rgb), 90, 4);
  // The folders keep the request's order.
  EXPECT_EQ(p.folders[0].folder, archive.b);
  EXPECT_EQ(p.folders[1].images, 6u);
}

TEST_F(PreviewTest, AWindowThatIsNoTimeIsSaidAndKeepsEverything) {
  SynthesisRequest request;
  request.folders = {archive.a};
  request.window_asked = true;  // its texts did not read as times
  request.min_brightness = 30;

  const SynthesisPreview p = preview_synthesis(request);

  EXPECT_TRUE(p.window_unreadable);
  EXPECT_TRUE(p.brightness_cut);
  EXPECT_EQ(p.kept, 6u);
  EXPECT_EQ(p.window_out, 0u);
}

TEST_F(PreviewTest, NoImagesNoFramesAndAStopAbandonsTheWork) {
  SynthesisRequest request;
  request.folders = {dir / "gone"};
  const SynthesisPreview none = preview_synthesis(request);
  EXPECT_EQ(none.total, 0u);
  EXPECT_EQ(none.kept, 0u);
  EXPECT_TRUE(none.first_frame.path.empty());
  EXPECT_TRUE(none.first_frame.rgb.empty());

  request.folders = {archive.a};
  const std::atomic<bool> running{false};
  EXPECT_TRUE(preview_synthesis(request, {}, &running).cancelled);
}

TEST(PreviewInputs, OnlyWhatTheScanAndThePlanReadMakesANewPreview) {
  SynthesisRequest a;
  a.folders = {"/x"};
  SynthesisRequest b = a;
  b.fps = a.fps + 5;
  b.crf = a.crf + 1;
  b.stabilize = !a.stabilize;
  b.output_path = "/elsewhere.mp4";
  EXPECT_TRUE(same_plan_inputs(a, b));
  const auto differs = [&a](auto change) {
    SynthesisRequest c = a;
    change(c);
    return !same_plan_inputs(a, c);
  };
  EXPECT_TRUE(differs([](SynthesisRequest& c) { c.folders.push_back("/y"); }));
  EXPECT_TRUE(differs([](SynthesisRequest& c) { c.window_asked = true; }));
  EXPECT_TRUE(differs([](SynthesisRequest& c) { c.window = FilterWindow{{8, 0, 0}, {9, 0, 0}}; }));
  EXPECT_TRUE(differs([](SynthesisRequest& c) { c.time_from = {TimeSource::name}; }));
  EXPECT_TRUE(differs([](SynthesisRequest& c) { c.order_by_time = true; }));
  EXPECT_TRUE(differs([](SynthesisRequest& c) { c.per_day = 2; }));
  EXPECT_TRUE(differs([](SynthesisRequest& c) { c.around = {7, 0, 0}; }));
  EXPECT_TRUE(differs([](SynthesisRequest& c) { c.min_brightness = 10; }));
  EXPECT_TRUE(differs([](SynthesisRequest& c) { c.recursive = true; }));
}

// The preview counts the sources of the times and says when most images
// lack the ones the options need, over the subfolders when asked.
TEST_F(PreviewTest, CountsTimeSourcesAndTellsWhenMostImagesLackThem) {
  SynthesisRequest request;
  request.folders = {dir.path()};
  request.per_day = 1;
  request.time_from_advice = [](const std::vector<TimeSource>& s) {
    return "<" + time_sources_text(s) + ">";
  };

  SynthesisPreview p = preview_synthesis(request);
  EXPECT_EQ(p.total, 0u);  // the archive's images are in subfolders
  EXPECT_FALSE(p.missing);

  request.recursive = true;
  p = preview_synthesis(request);
  EXPECT_EQ(p.total, 9u);
  EXPECT_EQ(p.sources, (TimeSourceCounts{8, 0, 0, 0, 1}));
  EXPECT_FALSE(p.missing);  // one image of nine

  // Names without times, so file dates are offered.
  request.time_from = {TimeSource::name};
  p = preview_synthesis(request);
  EXPECT_EQ(p.sources.none, 9u);
  ASSERT_TRUE(p.missing);
  EXPECT_EQ(p.missing->images, 9u);
  EXPECT_EQ(p.missing->try_sources, (std::vector<TimeSource>{TimeSource::name, TimeSource::file}));
  set_current_lang("en");
  EXPECT_EQ(missing_times_line(*p.missing, request), "9 images have no file-name time; try <name,file>");
  set_current_lang("zh");
  EXPECT_EQ(missing_times_line(*p.missing, request), "9 张图片没有文件名时间，可尝试：<name,file>");
}

// Frames left out by hand: matched by the file however its path is spelt,
// only among the frames the plan makes, and the rest of the list counted.
TEST(LeaveOutByHand, MatchesFramesByTheirFileAndCountsTheRest) {
  FramePlan plan;
  plan.images = {"/cam/a/1.jpg", "/cam/a/2.jpg", "/cam/a/3.jpg", "/cam/b/1.jpg"};
  plan.plans = {ImagePlan::make_frame, ImagePlan::make_frame, ImagePlan::window_out, ImagePlan::make_frame};
  const HandLeftOut out = leave_out_by_hand(
      plan, {"/cam/a/../a/2.jpg", "/cam/b//1.jpg", "/cam/a/3.jpg", "/cam/c/9.jpg", "/cam/b/1.jpg"});
  EXPECT_EQ(out.frames, 2u);
  EXPECT_EQ(out.not_frames, 2u);  // 3.jpg is outside the window, c/9.jpg is no image
  const std::vector<ImagePlan> expected{ImagePlan::make_frame, ImagePlan::hand_out, ImagePlan::window_out,
                                        ImagePlan::hand_out};
  EXPECT_EQ(plan.plans, expected);
  EXPECT_EQ(leave_out_by_hand(plan, {}).frames, 0u);
}

TEST_F(PreviewTest, TheFramesListedAreThePlansInItsOrderWithTheirTimes) {
  SynthesisRequest request;
  request.folders = {archive.a, archive.b};
  request.left_out = {archive.a + "/d1_06.jpg"};  // the browser shows it still
  const SynthesisPreview p = preview_synthesis(request);
  ASSERT_TRUE(p.frames);
  ASSERT_EQ(p.frames->size(), p.kept);
  EXPECT_EQ(p.frames->front().path, archive.a + "/d1_06.jpg");
  EXPECT_EQ(format_wall_minutes(*p.frames->front().when), "2026-12-01 06:00");
  EXPECT_FALSE(p.frames->back().when);  // x_3 has no EXIF
}

}  // namespace
}  // namespace qc
