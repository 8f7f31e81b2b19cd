// The URL list file: strict UTF-8, line ends, trimming.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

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
// A run reads its list twice: a list written to in between (or while the
// URLs are handed out) is found, whatever its new size.
TEST(ReadUrlList, AListWrittenToSinceItWasOpenedIsNoticed) {
  test::TempDir dir;
  const auto path = dir / "list.txt";
  test::write_file(path, "http://h/a.jpg\nhttp://h/b.jpg\n");
  UrlListFile list;
  ASSERT_EQ(list.open(path), "");
  while (list.next()) {
  }
  EXPECT_FALSE(list.changed());
  // The same length, other URLs.
  timespec later[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  test::write_file(path, "http://h/c.jpg\nhttp://h/d.jpg\n");
  ::utimensat(AT_FDCWD, path.c_str(), later, 0);
  EXPECT_TRUE(list.changed());
}

TEST(ReadUrlList, RefusesWhatIsNoRegularFile) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: a blocking read would hang
  for (const std::string& path : {dir.path(), std::string("/dev/zero"), dir / "fifo"}) {
    const auto reading = read_url_list(path);
    EXPECT_FALSE(reading.ok) << path;
    EXPECT_THAT(reading.error, HasSubstr("Not a regular file: '" + path + "'"));
  }
}

// A list is limited by its URLs and its lines, not by its size: a list far
// over the 64 MiB a list was once held to is read (sparse: it costs no
// disk), a line one byte over the limit is not.
TEST(ReadUrlList, LimitsAreUrlsAndLineLengthNotSize) {
  test::TempDir dir;
  {
    std::ofstream big(dir / "big.txt", std::ios::binary);
    for (std::uint64_t at = 0; at < 200 * 1024 * 1024; at += 512 * 1024) {
      big.seekp(static_cast<std::streamoff>(at));
      big << "\nhttp://h/" << at << ".jpg\n";  // the NULs between are a line each
    }
  }
  UrlListFile big;
  ASSERT_EQ(big.open(dir / "big.txt"), "");
  ASSERT_EQ(big.next(), "http://h/0.jpg");
  while (big.next()) {
  }
  EXPECT_EQ(big.error(), "");
  EXPECT_EQ(big.count(), 400u + 399u);

  const std::string at_limit(limits::kMaxUrlLineBytes, 'a');
  test::write_file(dir / "long.txt", "u\r\n" + at_limit + "\n" + at_limit + "a\n");
  const auto long_line = read_url_list(dir / "long.txt");
  EXPECT_THAT(long_line.error, HasSubstr("line 3 is longer than 1048576 bytes"));
  EXPECT_TRUE(read_url_bytes("u\r\n" + at_limit + "\n").ok);

  // The count: ten million URLs pass, one more does not; blank lines count
  // for nothing.
  const std::string lines = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "u\n\n";
    return text;
  }();
  UrlListParser parser([](std::string_view) { return true; });
  for (std::uint64_t k = 0; k < limits::kMaxUrlsPerList / 1000; ++k) ASSERT_TRUE(parser.feed(lines));
  EXPECT_TRUE(parser.finish());
  EXPECT_EQ(parser.urls(), limits::kMaxUrlsPerList);
  EXPECT_FALSE(parser.feed("one more\n"));
  EXPECT_EQ(parser.error(), "more than 10000000 URLs (the most a list may hold)");
}

// Fed in pieces of any size, a list gives what it gives whole: line ends,
// sequences and byte-order marks split between pieces, and the same error
// at the same offset.
TEST(ReadUrlList, PiecesOfAnySizeGiveTheWholeResult) {
  const std::string texts[] = {
      "a\r\nb\rc\n\r\nd",
      "\xEF\xBB\xBF http://h/\xE2\x82\xAC.jpg \xE3\x80\x80\r\r\n\xE2\x80\x8Bx",
      "ok\n\xF0\x9F\x98\x80\nbad \xE2\x82\n",
      "u1\nu2\xC0\xAF",
      std::string("nul\0inside\n", 12),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const auto whole = read_url_bytes(text);
    if (whole.ok) {
      EXPECT_EQ(whole.urls, split_url_lines(text));
    }
    for (const std::vector<std::size_t>& pieces : {std::vector<std::size_t>{1}, {2}, {3, 1}, {5, 0, 2}}) {
      const auto pieced = read_url_bytes(text, pieces);
      EXPECT_EQ(pieced.ok, whole.ok);
      EXPECT_EQ(pieced.urls, whole.urls);
      EXPECT_EQ(pieced.error, whole.error);
    }
  }
  EXPECT_EQ(read_url_bytes("ok\n\xF0\x9F\x98\x80\nbad \xE2\x82\n").error,
            "invalid UTF-8: byte 0xe2 at offset 12");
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
