// File names of URLs, and the splitter under them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "download/file_name.h"
#include "download/url_list.h"
#include "download/url_split.h"

namespace qc {
namespace {

struct NameCase {
  const char* url;
  const char* name;
};

class FileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileName, FromTheLastPathSegment) {
  EXPECT_EQ(get_filename(GetParam().url, 1700000000), GetParam().name) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileName,
    ::testing::Values(
        NameCase{"http://h/a/b.jpg", "b.jpg"},
        NameCase{"http://h/a/b.JPG?x=1.png#f.gif", "b.JPG"},  // case kept, query and fragment not in the path
        NameCase{"http://h/a/b%20c.png", "b%20c.png"},        // no percent-decoding
        NameCase{"http://h/a/b.jpg;v=2", "b.jpg"},            // parameters of the last segment
        NameCase{"HTTPS://h/a/b.jpg;v=2", "b.jpg"},           // the scheme is read without case
        NameCase{"http://h/a;v=1/b.jpg", "b.jpg"}, NameCase{"http://h/a/b.jpg#x/y.png", "b.jpg"},
        NameCase{"ftp://h/a/b.jpg;type=i", "b.jpg;type=i"},  // parameters only for http(s) and no scheme
        NameCase{"h/a/b.jpg;x", "b.jpg"}, NameCase{"b.jpg;x", "b.jpg"},
        NameCase{"http://h/a\\b.jpg", "b.jpg"},                                   // a backslash separates too
        NameCase{"http://h/dir.v2/img", "114b9fe045ab47e474e73afbec7be635.jpg"},  // no "." in the segment
        NameCase{"http://h/", "3eb97db993daeb10a9d427baf5c2b7b2.jpg"},
        NameCase{"http://h", "f761d50a1326854913d1f5563fca8a4a.jpg"},
        NameCase{"http://h/a.b/?q=c.jpg", "3654d336f1b35f75205149bb0e6b5c8e.jpg"},  // MD5 of the whole URL
        NameCase{"http://例子.cn/图片", "5a3d25785a5d71801da27042ceb037f4.jpg"},    // of its UTF-8 bytes
        NameCase{"http://h/.", "."}, NameCase{"http://h/a/..", ".."},
        NameCase{"\xEF\xBB\xBFhttp://h/a.jpg", "a.jpg"},  // a mark in front: no scheme, same segment
        NameCase{"http://[::1]:8080/a.jpg", "a.jpg"}, NameCase{"http://[fe80::1%25eth0]/a.jpg", "a.jpg"},
        NameCase{"http://[v1.fe]/a.jpg", "a.jpg"},
        NameCase{"http://[::1/a.jpg", "unknown_1700000000.jpg"},  // unbalanced brackets
        NameCase{"http://::1]/a.jpg", "unknown_1700000000.jpg"},
        NameCase{"http://[example.com]/a.jpg", "unknown_1700000000.jpg"},  // not an IP address
        NameCase{"http://[127.0.0.1]/a.jpg", "unknown_1700000000.jpg"},
        NameCase{"http://h/[x.jpg", "[x.jpg"}));  // brackets outside the host are plain text

TEST(FileName, SameUrlSameNameAndClockOnlyForUnparseable) {
  EXPECT_EQ(get_filename("http://h/x"), get_filename("http://h/x"));
  EXPECT_EQ(get_filename("http://[bad/x", 12), "unknown_12.jpg");
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  // A NUL would cut the name short: the MD5 name instead.
  const std::string nul("http://h/a\0b.jpg", sizeof "http://h/a\0b.jpg" - 1);
  EXPECT_EQ(get_filename(nul, FileNaming::last, 0), md5_hex(nul) + ".jpg");
  EXPECT_EQ(get_filename(nul, FileNaming::path, 0), md5_hex(nul) + ".jpg");
}

TEST(SplitUrl, AllParts) {
  const auto p = split_url("Http://user@h:8/p/a.jpg;x?q=1#f");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scheme, "http");
  EXPECT_EQ(p->netloc, "user@h:8");
  EXPECT_EQ(p->path, "/p/a.jpg");
  EXPECT_EQ(p->params, "x");
  EXPECT_EQ(p->query, "q=1");
  EXPECT_EQ(p->fragment, "f");
  // Not a scheme: it must start with a letter and hold only scheme characters.
  EXPECT_EQ(split_url("1http://h/a")->scheme, "");
  EXPECT_EQ(split_url("ht_tp://h/a")->scheme, "");
}

}  // namespace
// Names over the file system's 255 bytes: cut at a character's start,
// marked with a hash of the whole name, the extension kept when it is one.
TEST(FileName, LongNamesFitTheFileSystem) {
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";  // 400 bytes of 2-byte characters
  struct Case {
    const char* label;
    std::string name;
    std::string extension;  // kept at the end
  };
  const Case cases[] = {
      {"ascii", std::string(300, 'a') + ".jpg", ".jpg"},
      {"odd_cut_in_two_byte_characters", "a" + wide + ".jpeg", ".jpeg"},
      {"four_byte_characters",
       std::string(3, 'b') +
           [] {
             std::string s;
             for (int i = 0; i < 80; ++i) s += "\xF0\x9F\x93\xB7";
             return s;
           }() +
           ".png",
       ".png"},
      {"extension_too_long_to_be_one", "x." + std::string(300, 'e'), ""},
      {"not_utf8", std::string(300, '\xFF') + ".jpg", ".jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string fit = fit_file_name(c.name);
    EXPECT_LE(fit.size(), kMaxFileNameBytes);
    EXPECT_GE(fit.size(), kMaxFileNameBytes - 3);
    EXPECT_TRUE(fit.ends_with(c.extension));
    EXPECT_NE(fit.find("~" + md5_hex(c.name).substr(0, 16)), std::string::npos) << fit;
    if (utf8_error(c.name).empty()) {
      EXPECT_EQ(utf8_error(fit), "");
    }
    EXPECT_EQ(fit_file_name(c.name), fit);
    EXPECT_NE(fit_file_name(c.name + "x"), fit);
  }
  const std::string at_limit = std::string(251, 'a') + ".jpg";
  EXPECT_EQ(fit_file_name(at_limit), at_limit);
  // Both namings shorten, and two long names with one start stay apart.
  const std::string a = "http://h/" + wide + "/1.jpg", b = "http://h/" + wide + "/2.jpg";
  EXPECT_LE(get_filename(a, FileNaming::path).size(), kMaxFileNameBytes);
  EXPECT_NE(get_filename(a, FileNaming::path), get_filename(b, FileNaming::path));
  EXPECT_TRUE(get_filename(a, FileNaming::path).ends_with(".jpg"));
  EXPECT_LE(get_filename("http://h/x/" + wide + ".jpg").size(), kMaxFileNameBytes);
}

}  // namespace qc
