// Reading ahead of the frame loop: whatever the depth, images come out in
// the order taken, each with its own frame or its own failure, and the depth
// follows the processors the process may use.
#include <gtest/gtest.h>
#include <sched.h>

#include <cmath>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "video/image_prefetch.h"

namespace qc {
namespace {

class ImagePrefetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Flat images of distinct greys, a file that is no image, a missing
    // file, and a large JPEG that is decoded at a reduced scale.
    for (int i = 0; i < 7; ++i) {
      const std::string file = dir_ / ("img_" + std::to_string(i) + ".jpg");
      paths_.push_back(file);
      if (i == 2) {
        std::ofstream(file) << "not a picture";
      } else if (i == 4) {
        paths_.back() += ".missing";
      } else {
        const cv::Size size = i == 5 ? cv::Size(640, 480) : cv::Size(96, 72);
        ASSERT_TRUE(cv::imwrite(file, cv::Mat(size, CV_8UC3, cv::Scalar::all(grey(i)))));
      }
    }
  }

  static int grey(int i) { return 20 + 30 * i; }

  // What taking `index` from `prefetcher` gave, checked against image `index`.
  void expect_image(ImagePrefetcher& prefetcher, int index) {
    SCOPED_TRACE(::testing::Message() << "image " << index);
    const PreparedImage image = prefetcher.take(static_cast<std::size_t>(index));
    EXPECT_FALSE(image.filtered_out);
    EXPECT_TRUE(image.open_error.empty());
    if (index == 2 || index == 4) {
      EXPECT_FALSE(image.frame_error.empty());
      EXPECT_TRUE(image.frame.empty());
      return;
    }
    EXPECT_TRUE(image.frame_error.empty()) << image.frame_error;
    ASSERT_EQ(image.frame.size(), target_);
    EXPECT_NEAR(cv::mean(image.frame)[0], grey(index), 2.0);
  }

  test::TempDir dir_;
  std::vector<std::string> paths_;
  const cv::Size target_{48, 36};
};

TEST_F(ImagePrefetchTest, ImagesComeOutInOrderAtEveryDepth) {
  for (const std::size_t depth : {std::size_t{1}, std::size_t{2}, std::size_t{3}, kMaxReadAhead}) {
    SCOPED_TRACE(::testing::Message() << "depth " << depth);
    ImagePrefetcher prefetcher(
        paths_, {}, FrameOptions{.target = target_, .open_first = false, .min_brightness = std::nullopt},
        depth);
    for (int i = 0; i < static_cast<int>(paths_.size()); ++i) expect_image(prefetcher, i);
  }
}

TEST_F(ImagePrefetchTest, SkippedImagesAreDroppedAndAStopLeavesNothingRunning) {
  {
    ImagePrefetcher prefetcher(
        paths_, {}, FrameOptions{.target = target_, .open_first = false, .min_brightness = std::nullopt}, 3);
    expect_image(prefetcher, 0);
    expect_image(prefetcher, 3);  // 1 and 2 were prepared but never taken
    expect_image(prefetcher, 6);
  }
  // Leaving the scope with images still in preparation (a stop request)
  // waits for them; nothing touches the paths afterwards.
  ImagePrefetcher stopped(
      paths_, {}, FrameOptions{.target = target_, .open_first = false, .min_brightness = std::nullopt},
      kMaxReadAhead);
  expect_image(stopped, 0);
}

TEST_F(ImagePrefetchTest, PlansAndTheBrightnessCutDecideWhatIsRead) {
  const std::string dark_png = dir_ / "dark.png";
  ASSERT_TRUE(cv::imwrite(dark_png, cv::Mat(36, 48, CV_8UC3, cv::Scalar::all(60))));
  std::vector<std::string> paths = paths_;
  paths.push_back(dark_png);
  using P = ImagePlan;
  // 0 (grey 20) is too dark; 1 is left out unread; 2 is no image; 3 and 4
  // are outside the window, and 4 cannot be opened; 5 (170) and 6 (200)
  // make frames; 7, a PNG of 60, is measured on its decoded pixels.
  const std::vector<P> plans = {P::make_frame, P::selection_out, P::make_frame, P::window_out,
                                P::window_out, P::make_frame,    P::make_frame, P::make_frame};
  for (const std::size_t depth : {std::size_t{1}, std::size_t{2}, kMaxReadAhead}) {
    SCOPED_TRACE(::testing::Message() << "depth " << depth);
    ImagePrefetcher prefetcher(
        paths, plans, FrameOptions{.target = target_, .open_first = false, .min_brightness = 100}, depth);
    std::vector<std::string> got;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const PreparedImage image = prefetcher.take(i);
      std::string what =
          image.dark                  ? "dark"
          : image.selected_out        ? "selected out"
          : image.filtered_out        ? "filtered"
          : !image.open_error.empty() ? "not opened"
          : !image.frame_error.empty()
              ? "failed"
              : "frame " + std::to_string(static_cast<int>(std::lround(cv::mean(image.frame)[0])));
      got.push_back(what);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"dark", "selected out", "failed", "filtered", "not opened",
                                             "frame 170", "frame 200", "dark"}));
  }
  // Without a cut nothing is dark, and opening first makes a missing file
  // one that was not opened.
  ImagePrefetcher plain(
      paths, plans, FrameOptions{.target = target_, .open_first = true, .min_brightness = std::nullopt}, 2);
  EXPECT_FALSE(plain.take(0).frame.empty());
  EXPECT_FALSE(plain.take(2).open_error.empty());
  EXPECT_FALSE(plain.take(7).frame.empty());
}

TEST(ReadAheadDepth, FollowsTheProcessorsTheProcessMayUse) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const std::size_t cpus = static_cast<std::size_t>(CPU_COUNT(&all));
  EXPECT_EQ(read_ahead_depth(), std::min(cpus, kMaxReadAhead));

  // Pinned to one processor, as `taskset -c 0` would.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const std::size_t pinned = read_ahead_depth();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(pinned, 1U);
}

}  // namespace
}  // namespace qc
