// The URL list file: strict UTF-8, line ends, trimming.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "download/url_list.h"
#include "support/temp_dir.h"

namespace qc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Urls = std::vector<std::string>;

struct LinesCase {
  const char* label;
  std::string text;
  Urls urls;
};

class UrlLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(UrlLines, SplitAndTrimmed) { EXPECT_EQ(split_url_lines(GetParam().text), GetParam().urls); }

INSTANTIATE_TEST_SUITE_P(
    Table, UrlLines,
    ::testing::Values(
        LinesCase{"lf_crlf_lone_cr", "a\nb\r\nc\rd", {"a", "b", "c", "d"}},
        LinesCase{"cr_cr_is_an_empty_line", "a\r\rb\r", {"a", "b"}},
        LinesCase{"blank_lines_dropped", "\n \n\t\r\n", {}},
        LinesCase{"inner_white_space_kept", " a b\tc ", {"a b\tc"}},
        // Every trimmed character class: C0 separators, NEL, NBSP, ogham,
        // en quad to hair space, LS, PS, NNBSP, MMSP, ideographic space.
        LinesCase{"unicode_white_space",
                  "\x1C\x1F\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A"
                  "u"
                  "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
                  {"u"}},
        // A zero-width space or a byte-order mark leads no URL; elsewhere it stays.
        LinesCase{"zero_width_space_dropped_in_front", "\xE2\x80\x8Bu\xE2\x80\x8B", {"u\xE2\x80\x8B"}},
        LinesCase{"line_separator_is_no_line_end",
                  "a\xE2\x80\xA8"
                  "b",
                  {"a\xE2\x80\xA8"
                   "b"}},
        LinesCase{"form_feed_and_vt_trimmed_not_split",
                  "a\x0B\x0C"
                  "b\x0C",
                  {"a\x0B\x0C"
                   "b"}},
        LinesCase{"byte_order_marks_dropped_in_front",
                  "\xEF\xBB\xBF http://h/a.jpg\n \xE2\x80\x8B\xEF\xBB\xBF"
                  "x\xEF\xBB\xBF\n",
                  {"http://h/a.jpg", "x\xEF\xBB\xBF"}}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(Utf8, StrictChecks) {
  for (const std::string bad : {"\xC3\x28", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                "\xF8\x88\x80\x80\x80", "\xFF", "ab\xE2\x82"}) {
    EXPECT_THAT(utf8_error(bad), HasSubstr("invalid UTF-8")) << ::testing::PrintToString(bad);
  }
  EXPECT_EQ(utf8_error("\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBB\xBF\xF4\x8F\xBF\xBF"), "");
  EXPECT_EQ(utf8_error("ab\xFF"), "invalid UTF-8: byte 0xff at offset 2");
}

TEST(ReadUrlList, FileOrItsReason) {
  test::TempDir dir;
  test::write_file(dir / "ok.txt", "\xEF\xBB\xBFu1\r\nu2\r");
  const auto ok = read_url_list(dir / "ok.txt");
  ASSERT_TRUE(ok.ok);
  EXPECT_THAT(ok.urls, ElementsAre("u1", "u2"));

  test::write_file(dir / "bad.txt", "u1\n\xC3\x28");
  const auto bad = read_url_list(dir / "bad.txt");
  EXPECT_FALSE(bad.ok);
  EXPECT_THAT(bad.error, HasSubstr("invalid UTF-8: byte 0xc3 at offset 3"));

  const auto missing = read_url_list(dir / "none.txt");
  EXPECT_FALSE(missing.ok);
  EXPECT_THAT(missing.error, HasSubstr("No such file or directory"));
}

// What is no list is refused at once with its reason, before memory or the
// run's time goes to it.
TEST(ReadUrlList, RefusesWhatIsNoRegularFileOrTooLarge) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: a blocking read would hang
  {
    std::ofstream big(dir / "big.txt", std::ios::binary);
    big.seekp(static_cast<std::streamoff>(kMaxUrlListBytes));
    big.put('\n');  // sparse: one byte over the cap costs no disk
  }
  test::write_file(dir / "at-cap.txt", "http://h/a.jpg\n");
  ::truncate((dir / "at-cap.txt").c_str(), static_cast<off_t>(kMaxUrlListBytes));
  const std::pair<std::string, std::string> cases[] = {
      {dir.path(), "Not a regular file"},
      {"/dev/zero", "Not a regular file"},
      {dir / "fifo", "Not a regular file"},
      {dir / "big.txt", "URL list larger than 64 MiB"},
  };
  for (const auto& [path, reason] : cases) {
    const auto reading = read_url_list(path);
    EXPECT_FALSE(reading.ok) << path;
    EXPECT_THAT(reading.error, HasSubstr(reason)) << path;
    EXPECT_THAT(reading.error, HasSubstr(path));
  }
  const auto at_cap = read_url_list(dir / "at-cap.txt");
  ASSERT_TRUE(at_cap.ok) << at_cap.error;  // NUL padding is valid UTF-8; one URL plus a line of NULs
  EXPECT_EQ(at_cap.urls.front(), "http://h/a.jpg");
}

TEST(EscapeControlBytes, ShowsControlsAndStrayBytesEscapedAndKeepsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://h/\033[2J\033[31mred.jpg", "http://h/\\x1b[2J\\x1b[31mred.jpg"},
      {"a\tb\x7f\x01", "a\\x09b\\x7f\\x01"},
      {"csi\xC2\x9B"
       "31m",
       "csi\\u009b31m"},
      {"stray\xFF", "stray\\xff"},
      {"图片 é € \xC2\xA0 ok.jpg", "图片 é € \xC2\xA0 ok.jpg"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(escape_control_bytes(raw), shown) << raw;
}

}  // namespace
}  // namespace qc
