// URL templates: ranges, steps, padding, lists, time sequences and the
// errors users meet, as tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "download/url_template.h"

namespace qc {
namespace {

// Throws on an unparseable time, so a typo in a test table fails loudly instead of handing an
// empty optional to TimeSequence.
WallTime at(const char* text) {
  const auto t = parse_wall_time(text);
  if (!t) throw std::invalid_argument(text);
  return *t;
}

// Collects every URL for_each hands out. Returning true keeps the walk going; the ten-million test
// shows that false stops it.
std::vector<std::string> expand(const UrlTemplate& tpl) {
  std::vector<std::string> urls;
  tpl.for_each([&](const std::string& url) {
    urls.push_back(url);
    return true;
  });
  return urls;
}

struct Case {
  const char* name;
  std::string text;
  std::optional<TimeSequence> times;
  std::vector<std::string> urls;
};

TEST(UrlTemplate, ExpandsInGlobbingOrder) {
  // Steps are seconds: 600 is ten minutes, 86400 a day, 30 half a minute. An end the step lands on
  // is included, so 23:40 to 00:10 by 600 gives four URLs.
  const TimeSequence midnight{at("2026-12-13 23:40"), at("2026-12-14 00:10"), 600};
  const TimeSequence month_end{at("2026-02-28 12:00"), at("2026-03-01 12:00"), 86400};
  // A leap year, so two days of steps give three URLs, the middle one on day 29.
  const TimeSequence leap_day{at("2028-02-28 00:00"), at("2028-03-01 00:00"), 86400};
  const TimeSequence year_end{at("2026-12-31 23:59:30"), at("2027-01-01 00:00:30"), 30};
  const std::vector<Case> cases = {
      {"plain", "http://h/a.jpg", {}, {"http://h/a.jpg"}},
      {"range", "http://h/[1-3].jpg", {}, {"http://h/1.jpg", "http://h/2.jpg", "http://h/3.jpg"}},
      {"padded to the first number", "/[0008-0011]", {}, {"/0008", "/0009", "/0010", "/0011"}},
      {"unpadded first widens", "/[8-11]", {}, {"/8", "/9", "/10", "/11"}},
      {"step", "/[0-10:5]", {}, {"/0", "/5", "/10"}},
      {"step past the end", "/[00-10:4]", {}, {"/00", "/04", "/08"}},
      {"one value", "/[7-7]", {}, {"/7"}},
      {"letters", "/[a-e:2]", {}, {"/a", "/c", "/e"}},
      {"list", "/{east,west}.jpg", {}, {"/east.jpg", "/west.jpg"}},
      {"empty list item", "/a{,_hd}.jpg", {}, {"/a.jpg", "/a_hd.jpg"}},
      {"last varies fastest", "/{a,b}/[1-3]", {}, {"/a/1", "/a/2", "/a/3", "/b/1", "/b/2", "/b/3"}},
      {"escapes and percent", "/\\[x\\]\\{y\\}\\\\%%20", {}, {"/[x]{y}\\%20"}},
      {"IPv6 host", "http://[::1]:8080/[1-2]", {}, {"http://[::1]:8080/1", "http://[::1]:8080/2"}},
      {"across midnight",
       "/cam/%Y%m%d/%H%M.jpg",
       midnight,
       {"/cam/20261213/2340.jpg", "/cam/20261213/2350.jpg", "/cam/20261214/0000.jpg",
        "/cam/20261214/0010.jpg"}},
      {"across a month end", "/%Y-%m-%d", month_end, {"/2026-02-28", "/2026-03-01"}},
      {"leap day", "/%m%d", leap_day, {"/0228", "/0229", "/0301"}},
      {"seconds across a year end",
       "/%Y%m%d_%H%M%S",
       year_end,
       {"/20261231_235930", "/20270101_000000", "/20270101_000030"}},
      {"any padding width",
       "/[" + std::string(39, '0') + "1-2]",
       {},
       {"/" + std::string(39, '0') + "1", "/" + std::string(39, '0') + "2"}},
      {"range after a double slash",
       "http://x/cam//[001-003].jpg",
       {},
       {"http://x/cam//001.jpg", "http://x/cam//002.jpg", "http://x/cam//003.jpg"}},
      {"IPv6 host after a user",
       "http://user@[::1]/[1-2]",
       {},
       {"http://user@[::1]/1", "http://user@[::1]/2"}},
      {"escapes inside a list", "/{a\\,b,c\\}d,e\\%}", {}, {"/a,b", "/c}d", "/e%"}},
      {"time fields inside a list",
       "/{%Y%m%d,day%%%H}/x",
       TimeSequence{at("2026-01-01 10:00"), at("2026-01-01 11:00"), 3600},
       {"/20260101/x", "/day%10/x", "/20260101/x", "/day%11/x"}},
      {"time outermost",
       "/%H%M/{e,w}",
       TimeSequence{at("2026-01-01 10:00"), at("2026-01-01 10:01"), 60},
       {"/1000/e", "/1000/w", "/1001/e", "/1001/w"}},
  };
  // Each case is checked three ways that must agree: the streamed order, count(), and at(i) for
  // every index.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UrlTemplate tpl(c.text, c.times);
    EXPECT_EQ(expand(tpl), c.urls);
    // ASSERT, so a wrong count stops the case before at(i) is called for indexes that may not
    // exist.
    ASSERT_EQ(tpl.count(), c.urls.size());
    for (std::size_t i = 0; i < c.urls.size(); ++i) EXPECT_EQ(tpl.at(i), c.urls[i]) << i;
  }
}

// Wall-clock times without a zone: the night the clocks go forward still
// has its 02:00 and 02:30, the night they go back has its 02:00 once, and
// the process's time zone changes nothing.
TEST(UrlTemplate, ClockChangesNeitherRepeatNorSkip) {
  // TZ is saved and restored because setenv changes the whole process, and later tests must see
  // their old zone.
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // Half-hour steps from 01:00 to 04:00 give seven times. 02:00 and 02:30 are present even though
  // that zone's clock skips them that night, so times are counted without a zone.
  const UrlTemplate spring("/%H%M", TimeSequence{at("2026-03-29 01:00"), at("2026-03-29 04:00"), 1800});
  EXPECT_EQ(expand(spring),
            (std::vector<std::string>{"/0100", "/0130", "/0200", "/0230", "/0300", "/0330", "/0400"}));
  const UrlTemplate autumn("/%d%H%M", TimeSequence{at("2026-10-24 00:00"), at("2026-10-26 00:00"), 3600});
  const auto urls = expand(autumn);
  // 48 hourly steps, both ends included, give 49 URLs, none repeated, though that zone's clock
  // shows hour 02 twice that night.
  EXPECT_EQ(urls.size(), 49u);
  EXPECT_EQ(std::set<std::string>(urls.begin(), urls.end()).size(), urls.size()) << "a URL repeats";
  // Index 26 is 26 hours after day 24 at 00:00, which is day 25 at 02:00. Index 27 follows
  // directly at 03:00.
  EXPECT_EQ(urls[26], "/250200");
  EXPECT_EQ(urls[27], "/250300");
  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(UrlTemplate, ErrorsSayWhatAndWhere) {
  const TimeSequence day{at("2026-01-01 00:00"), at("2026-01-01 23:59"), 60};
  struct Bad {
    const char* text;
    std::optional<TimeSequence> times;
    std::string message;
  };
  // Columns count characters, not bytes. In "/é}", 'é' takes two bytes but one column, so '}' is
  // at column 3. Counts: 1440 is 00:00 to 23:59 by the minute, and the last case is 100000 x 3 x
  // 100 = 30000000, over the limit.
  const std::vector<Bad> cases = {
      {"/[10-1].jpg", {}, "backwards range [10-1] at column 2: 10 comes after 1"},
      {"/[z-a]", {}, "backwards range [z-a] at column 2: z comes after a"},
      {"/[1-5", {}, "'[' at column 2 is never closed with ']'"},
      {"/[1-{2}]", {}, "'[' at column 2 is never closed with ']'"},
      {"/{a,b", {}, "'{' at column 2 is never closed with '}'"},
      {"/a]", {}, "']' at column 3 has no '[' before it (write \\] for the character itself)"},
      {"/é}", {}, "'}' at column 3 has no '{' before it (write \\} for the character itself)"},
      {"/[1-5:0]", {}, "range [1-5:0] at column 2: the step must be at least 1"},
      {"/[1-x]",
       {},
       "range [1-x] at column 2: expected [FIRST-LAST] or [FIRST-LAST:STEP] with whole numbers or single "
       "letters"},
      {"/[a-Z]",
       {},
       "range [a-Z] at column 2: expected [FIRST-LAST] or [FIRST-LAST:STEP] with whole numbers or single "
       "letters"},
      {"/[1-99999999999999999999]", {}, "range [1-99999999999999999999] at column 2: a number is too large"},
      {"/[1-5:99999999999999999999]",
       {},
       "range [1-5:99999999999999999999] at column 2: the step is too large"},
      {"/{a,b\nc}", {}, "control character \\x0A at column 6: a URL can't hold it"},
      // Bytes download would refuse the whole list for.
      {"/é\xFF[1-2]", {}, "byte 0xFF at column 3 is not UTF-8: a URL list holds UTF-8 text only"},
      {"/{a,\xC0\xAF}", {}, "byte 0xC0 at column 5 is not UTF-8: a URL list holds UTF-8 text only"},
      {"/{a,[1-2]}",
       {},
       "'[' at column 5 inside the list at column 2: lists and ranges don't nest (write \\[ for the "
       "character "
       "itself)"},
      {"/{a]}", {}, "']' at column 4 inside the list at column 2 (write \\] for the character itself)"},
      {"/{a,%Q}", {}, "'%Q' at column 5 is not a time field (%Y %m %d %H %M %S): write %% for a literal %"},
      {"/%Y%m%d/%d", day,
       "the time step 1m is finer than the finest time field '%d' at column 6: a URL would be written up to "
       "1440 times; use a step of at least 1d or add a finer field (%H %M %S)"},
      {"/%Y-%m", TimeSequence{at("2026-01-01 00:00"), at("2026-03-01 00:00"), 86400},
       "the finest time field '%m' at column 5 changes once a month and no fixed step follows the calendar: "
       "URLs would repeat; write the months as a range ([01-12]) or add a finer field (%d %H %M %S)"},
      {"/a%20b", {}, "'%2' at column 3 is not a time field (%Y %m %d %H %M %S): write %% for a literal %"},
      {"/a%", {}, "'%' at column 3 ends the template: write %% for a literal %"},
      {"/x/%H%M", {}, "time field '%H' at column 4 needs a time range (from, to and every)"},
      {"/x.jpg", day, "a time range was given but the template has no time field (%Y %m %d %H %M %S)"},
      {"/%H", TimeSequence{at("2026-01-02 00:00"), at("2026-01-01 00:00"), 60},
       "the time range ends (2026-01-01 00:00) before it starts (2026-01-02 00:00)"},
      {"/%H", TimeSequence{at("2026-01-01 00:00"), at("2026-01-02 00:00"), 0},
       "the time step must be at least 1 second"},
      {"/%H%M/[0-9999]", day,
       "the template stands for more than 10000000 URLs (1440 times x 10000 from [0-9999] at column 7)"},
      {"/[1-100000]/{a,b,c}/[1-100]",
       {},
       "the template stands for more than 10000000 URLs (100000 from [1-100000] at column 2 x 3 from {a,b,c} "
       "at column 13 x 100 from [1-100] at column 21)"},
  };
  // Each case must throw UrlTemplateError with exactly its message. A template that is accepted
  // adds a failure stating how many URLs it stood for.
  for (const auto& c : cases) {
    try {
      const UrlTemplate tpl(c.text, c.times);
      ADD_FAILURE() << c.text << " was accepted with " << tpl.count() << " URLs";
    } catch (const UrlTemplateError& e) {
      EXPECT_EQ(e.what(), c.message) << c.text;
    }
  }
}

TEST(UrlTemplate, TenMillionAreStreamedNotHeld) {
  // 0000000 to 9999999 is exactly ten million, equal to kMaxUrls, so the limit is inclusive. The
  // first and last URLs are checked by index.
  const UrlTemplate tpl("http://h/[0000000-9999999].jpg");
  EXPECT_EQ(tpl.count(), UrlTemplate::kMaxUrls);
  EXPECT_EQ(tpl.at(0), "http://h/0000000.jpg");
  EXPECT_EQ(tpl.at(tpl.count() - 1), "http://h/9999999.jpg");
  std::uint64_t seen = 0;
  // The callback returns false on the 1000th URL, so seen stays 1000 only if for_each stops at
  // once.
  tpl.for_each([&](const std::string&) { return ++seen < 1000; });
  EXPECT_EQ(seen, 1000u) << "emit's false must end the walk";
}

TEST(UrlTemplate, TimesAndStepsAsTyped) {
  EXPECT_EQ(parse_wall_time("2026-03-29 02:30"), make_wall_time({2026, 3, 29, 2, 30, 0}));
  EXPECT_EQ(parse_wall_time("2026-03-29T02:30:15"), make_wall_time({2026, 3, 29, 2, 30, 15}));
  // Each field must be zero-padded, with an hour under 24, seconds under 60 and a real calendar
  // day. A date alone or an empty text is refused.
  for (const char* bad : {"2026-02-30 00:00", "2026-3-29 02:30", "2026-03-29 24:00", "2026-03-29", "",
                          "2026-03-29 02:30:60", "2026-03-29 02:3x"}) {
    EXPECT_FALSE(parse_wall_time(bad)) << bad;
  }
  EXPECT_EQ(parse_time_step("30s"), 30);
  EXPECT_EQ(parse_time_step("10m"), 600);
  EXPECT_EQ(parse_time_step("1h"), 3600);
  EXPECT_EQ(parse_time_step("1d"), 86400);
  // A step needs a positive whole number followed directly by a lower-case s, m, h or d, with no
  // sign, fraction or leading space.
  for (const char* bad : {"0s", "s", "10", "1w", "-1h", "1.5h", " 1h", "1H"}) {
    EXPECT_FALSE(parse_time_step(bad)) << bad;
  }
}

}  // namespace
}  // namespace qc
