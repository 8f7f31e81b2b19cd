// The capture time drawn into frames: where it lands, how big, that it
// reads on a bright and on a dark sky, that it stays inside a small frame;
// and the strftime fields filled from a wall-clock time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <utility>

#include "video/time_stamp.h"

namespace qc {
namespace {

// The box around every pixel that differs between `a` and `b`.
cv::Rect changed_box(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff, gray;
  cv::absdiff(a, b, diff);
  cv::extractChannel(diff, gray, 0);
  cv::Mat any = gray > 0;
  for (int ch = 1; ch < 3; ++ch) {
    cv::extractChannel(diff, gray, ch);
    any |= gray > 0;
  }
  std::vector<cv::Point> points;
  cv::findNonZero(any, points);
  return points.empty() ? cv::Rect() : cv::boundingRect(points);
}

TEST(TimeStamp, BottomRightSizedToTheFrameAndReadableOnAnySky) {
  struct Frame {
    int cols, rows;
    cv::Vec3b sky;
  };
  const std::string text = "2026-12-13 08:00";
  for (const Frame& f : {Frame{1920, 1080, {250, 250, 250}}, Frame{1280, 720, {5, 5, 5}},
                         Frame{640, 360, {90, 140, 220}}, Frame{320, 180, {255, 255, 255}}}) {
    SCOPED_TRACE(std::to_string(f.cols) + "x" + std::to_string(f.rows));
    const cv::Mat before(f.rows, f.cols, CV_8UC3, cv::Scalar(f.sky[0], f.sky[1], f.sky[2]));
    cv::Mat frame = before.clone();
    draw_time_stamp(frame, text);
    const cv::Rect box = changed_box(before, frame);
    ASSERT_FALSE(box.empty()) << "nothing drawn";
    // Inside the frame with a margin, in the bottom-right corner.
    EXPECT_GT(box.x, f.cols / 2);
    EXPECT_GT(box.y, f.rows * 3 / 4);
    EXPECT_LT(box.br().x, f.cols);
    EXPECT_LT(box.br().y, f.rows);
    EXPECT_GT(f.cols - box.br().x, f.cols / 200);
    // About 1/30 of the frame high, at least 14 px: the line with its box
    // stands between one and two text heights.
    const int h = time_stamp_height(f.rows);
    EXPECT_EQ(h, std::max(14, (f.rows + 15) / 30));
    EXPECT_GE(box.height, h);
    EXPECT_LE(box.height, 2 * h);
    // Light text and dark outline both there, whatever the sky.
    const cv::Mat region = frame(box);
    cv::Mat gray;
    cv::extractChannel(region, gray, 1);
    double darkest = 0, lightest = 0;
    cv::minMaxLoc(gray, &darkest, &lightest);
    EXPECT_GE(lightest, 235);
    EXPECT_LE(darkest, 40);
    // The same text draws the same pixels.
    cv::Mat again = before.clone();
    draw_time_stamp(again, text);
    EXPECT_EQ(cv::norm(frame, again, cv::NORM_INF), 0);
    if (const char* shots = std::getenv("QC_STAMP_SHOTS")) {
      cv::imwrite(std::string(shots) + "/stamp_" + std::to_string(f.cols) + ".png", frame);
      cv::Mat wide = before.clone();
      draw_time_stamp(wide, "2026年12月13日 08:00 \U0001F319");
      cv::imwrite(std::string(shots) + "/stamp_cjk_" + std::to_string(f.cols) + ".png", wide);
    }
  }
}

TEST(TimeStamp, TextTooWideForASmallFrameStaysInside) {
  const cv::Mat before(180, 320, CV_8UC3, cv::Scalar(128, 128, 128));
  for (const std::string& text :
       {std::string("Sunday 13 December 2026, 08:00:00 at the north-east construction crane"),
        std::string(400, 'W'), std::string("2026年12月13日 08:00 ✓ \xFF \U0001F319")}) {
    cv::Mat frame = before.clone();
    draw_time_stamp(frame, text);
    const cv::Rect box = changed_box(before, frame);
    ASSERT_FALSE(box.empty()) << text;
    EXPECT_LT(box.br().y, 180) << text;
    EXPECT_GT(box.y, 180 / 2) << text;
  }
  cv::Mat untouched = before.clone();
  draw_time_stamp(untouched, "");
  EXPECT_EQ(cv::norm(untouched, before, cv::NORM_INF), 0);
  cv::Mat tiny(4, 4, CV_8UC3, cv::Scalar(0, 0, 0));
  EXPECT_NO_THROW(draw_time_stamp(tiny, "08:00"));
  cv::Mat gray(50, 50, CV_8UC1);
  EXPECT_THROW(draw_time_stamp(gray, "08:00"), std::invalid_argument);
}

TEST(TimeStamp, FormatsWallClockFieldsAsTheyStand) {
  const WallTime spring = make_wall_time({2026, 3, 29, 2, 30, 5});  // a time the clocks skip in Berlin
  EXPECT_EQ(format_time_stamp("%Y-%m-%d %H:%M", spring), "2026-03-29 02:30");
  EXPECT_EQ(format_time_stamp("%H:%M:%S %% %j", spring), "02:30:05 % 088");
  EXPECT_EQ(format_time_stamp("%a %A %b %d", spring), "Sun Sunday Mar 29");
  EXPECT_EQ(format_time_stamp("%a %d.%m.%Y", make_wall_time({2028, 2, 29, 0, 0, 0})), "Tue 29.02.2028");
  EXPECT_EQ(format_time_stamp("%a", make_wall_time({1969, 12, 31, 23, 59, 59})), "Wed");
  EXPECT_EQ(format_time_stamp("", spring), "");
  EXPECT_EQ(format_time_stamp("%p", spring), "AM");
}

// The ink a text leaves alone on a grey frame, as the changed pixels.
cv::Mat ink_of(const std::string& text) {
  const cv::Mat before(720, 1280, CV_8UC3, cv::Scalar(128, 128, 128));
  cv::Mat frame = before.clone();
  draw_time_stamp(frame, text);
  cv::Mat diff;
  cv::absdiff(before, frame, diff);
  return diff;
}

// Characters beyond the first font come from a font that has them: two
// different characters leave different ink, where a missing glyph would
// draw the same empty box for both.
TEST(TimeStamp, CharactersTheFirstFontLacksAreDrawnWithTheirOwnGlyphs) {
  const std::pair<const char*, const char*> pairs[] = {
      {"年", "日"}, {"月", "时"}, {"\U0001F600", "\U0001F319"}, {"Ä", "Ö"}};
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(std::string(a) + " " + b);
    const cv::Mat ink_a = ink_of(a);
    const cv::Mat ink_b = ink_of(b);
    EXPECT_GT(cv::countNonZero(ink_a.reshape(1)), 0);
    // Far apart: more than a few anti-aliased pixels differ.
    cv::Mat differ;
    cv::absdiff(ink_a, ink_b, differ);
    EXPECT_GT(cv::countNonZero(differ.reshape(1) > 60), 30);
    EXPECT_FALSE(refuse_time_stamp_format(std::string("%H ") + a + b));
  }
}

// Checked before a start: formats whose text a font can draw pass; a
// character no font has and a format or text over the limit are refused,
// saying which.
TEST(TimeStamp, FormatsThatCannotBeDrawnAreRefusedBeforeTheStart) {
  struct Case {
    std::string format;
    std::optional<StampRefusal::Reason> refused;
    std::string named;  // in the refusal's text
  };
  const Case cases[] = {
      {"%Y年%m月%d日 %H:%M", std::nullopt, ""},
      {"%H:%M \U0001F319 %Z", std::nullopt, ""},
      {"%H:%M%n%t", std::nullopt, ""},
      {"%H:%M \U000F0000", StampRefusal::Reason::no_glyph, "(U+F0000)"},
      {"\u0378 %H", StampRefusal::Reason::no_glyph, "(U+0378)"},
      {std::string(300, 'x') + "%H", StampRefusal::Reason::too_long, "302 bytes"},
      {"%H%2000Y", StampRefusal::Reason::too_long, "8 bytes"},
      {"%H%99999Y", StampRefusal::Reason::too_long, "9 bytes"},
      {std::string(70000, 'x') + "%H", StampRefusal::Reason::too_long, "70002 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.substr(0, 40));
    const auto refusal = refuse_time_stamp_format(c.format);
    ASSERT_EQ(refusal.has_value(), c.refused.has_value());
    if (!refusal) continue;
    EXPECT_EQ(refusal->reason, *c.refused);
    EXPECT_NE(stamp_refusal_text(*refusal).find(c.named), std::string::npos) << stamp_refusal_text(*refusal);
  }
  EXPECT_THROW(format_time_stamp("%H%99999Y", make_wall_time({2026, 6, 1, 12, 0, 0})), std::runtime_error);
}

// %Z and %z name the zone of the capture time's own date.
TEST(TimeStamp, ZoneFieldsFollowTheLocalZoneOfThatMoment) {
  const char* old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(format_time_stamp("%H:%M %Z %z", make_wall_time({2026, 6, 15, 12, 0, 0})), "12:00 CEST +0200");
  EXPECT_EQ(format_time_stamp("%H:%M %Z %z", make_wall_time({2026, 1, 15, 12, 0, 0})), "12:00 CET +0100");
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// What the video tab accepts as a stamp format before a start: some field
// of the date or time, and no field strftime would print as it stands.
TEST(TimeStamp, AFormatNeedsAKnownFieldOfTheDateOrTime) {
  struct Case {
    const char* format;
    bool ok;
  };
  const Case cases[] = {
      {"%Y-%m-%d %H:%M", true},
      {"%-d.%-m. %Hh", true},    // glibc flags
      {"%_H:%M %Ec %Od", true},  // E and O modifiers
      {"Day %j, 100%%", true},   // a literal % beside a field
      {"%k:%M %P %s", true},     // GNU fields
      {"", false},
      {"today", false},           // no field at all
      {"100%% %n%t", false},      // fields that are no time
      {"%Y-%m-%d %H:%Q", false},  // unknown field
      {"%H:%M %", false},         // a % at the end
      {"%H %E", false},           // a modifier without its field
      {"%Ed", false},             // a modifier before a field it does not take
      {"%-", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_time_stamp_format(c.format), c.ok) << c.format;
}

}  // namespace
}  // namespace qc
