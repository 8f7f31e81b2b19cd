#include <gtest/gtest.h>

#include <set>

#include "app/catalogue/catalogue.h"
#include "app/state/settings.h"
#include "app/state/ui_bridge.h"
#include "app/version.h"

namespace qc {
namespace {

std::size_t code_points(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::size_t marks(const std::string& s) {
  std::size_t n = 0;
  for (auto p = s.find("{}"); p != std::string::npos; p = s.find("{}", p + 2)) ++n;
  return n;
}

// The 84 keys of the original catalogue and the two of look-ahead smoothing.
TEST(Catalogue, BothLanguagesHoldTheSame86KeysWithTheSamePlaceholders) {
  ASSERT_EQ(LANG_MAP.size(), 2u);
  const auto& zh = LANG_MAP.at("zh");
  const auto& en = LANG_MAP.at("en");
  ASSERT_EQ(zh.size(), 86u);
  ASSERT_EQ(en.size(), 86u);
  std::size_t with_marks = 0;
  for (const auto& [key, text] : zh) {
    ASSERT_TRUE(en.count(key)) << key;
    EXPECT_EQ(marks(text), marks(en.at(key))) << key;
    with_marks += marks(text) > 0;
    // No braces other than the placeholders.
    std::string rest = text;
    for (auto p = rest.find("{}"); p != std::string::npos; p = rest.find("{}")) rest.erase(p, 2);
    EXPECT_EQ(rest.find_first_of("{}"), std::string::npos) << key;
  }
  EXPECT_EQ(with_marks, 12u);
}

TEST(Catalogue, LookupFollowsTheCurrentLanguageAndFallsBackToTheKey) {
  set_current_lang("zh");
  EXPECT_EQ(current_lang(), "zh");
  EXPECT_EQ(T("menu_help"), "帮助");
  EXPECT_EQ(T("no_such_key"), "no_such_key");
  EXPECT_EQ(code_points(T("tab_dl")), 8u);
  set_current_lang("en");
  EXPECT_EQ(T("menu_help"), "Help");
  EXPECT_EQ(T("no_such_key"), "no_such_key");
  EXPECT_EQ(T("tab_dl"), " \U0001F4E5 Image Download ");
  EXPECT_EQ(T("browse"), "Browse...");
  EXPECT_EQ(T("op_done_msg"), "Operation Done!\nValid Frames: {}");
  set_current_lang("zh");
}

TEST(Catalogue, FillReplacesMarksLeftToRight) {
  EXPECT_EQ(fill("成功: {} | 失败: {} | 跳过: {}", 3, 0, 12), "成功: 3 | 失败: 0 | 跳过: 12");
  EXPECT_EQ(fill("{}x{} {}", -4, std::string("a{}b"), "c"), "-4xa{}b c");
  EXPECT_EQ(fill("no marks", 1), "no marks");
  set_current_lang("en");
  EXPECT_EQ(Tf("output_info", 1280, 958, "OFF", "OFF"), "Output: 1280x958 | Filter: OFF - OFF");
  set_current_lang("zh");
}

TEST(Settings, WholeNumberReading) {
  struct Row {
    const char* text;
    bool ok;
    long long value;
  };
  const Row rows[] = {{"10", true, 10}, {" 7 ", true, 7},  {"10.7", true, 10}, {"-2.9", true, -2},
                      {"0", true, 0},   {".5", true, 0},   {"3.", true, 3},    {"abc", false, 0},
                      {"", false, 0},   {"1 0", false, 0}, {"1e", false, 0},   {".", false, 0}};
  for (const auto& r : rows) {
    const auto got = read_whole_number(r.text);
    EXPECT_EQ(got.ok, r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(got.value, r.value) << r.text;
    } else {
      EXPECT_FALSE(got.error.empty()) << r.text;
    }
  }
}

TEST(UiBridge, LogLineHasTwoDigitTimeAndOneLineBreak) {
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 3;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  tm.tm_isdst = -1;
  const auto when = std::mktime(&tm);
  EXPECT_EQ(UiBridge::log_line("hello", when), "[03:04:05] hello\n");
  EXPECT_EQ(UiBridge::log_line("a\nb", when), "[03:04:05] a\nb\n");
}

// The window title and the About text carry the version by hand; a version
// bump in the build must not leave them behind.
TEST(Catalogue, TitleAndAboutNameTheProgramVersion) {
  const std::string version = std::string("v") + kProgramVersion;
  for (const char* lang : {"zh", "en"}) {
    set_current_lang(lang);
    EXPECT_NE(T("app_title").find("(" + version + ")"), std::string::npos) << lang;
    EXPECT_NE(T("about_info").find(version + " "), std::string::npos) << lang;
  }
}

}  // namespace
}  // namespace qc
