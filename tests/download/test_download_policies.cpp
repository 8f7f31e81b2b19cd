// The pure rules under the download options: names from the whole path,
// when to try again and how long to wait, and what counts as an image.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "download/file_name.h"
#include "download/http_date.h"
#include "download/image_sniff.h"
#include "download/retry_policy.h"

namespace qc {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

TEST(PathNaming, SegmentsAfterTheHostJoinedWithUnderscores) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://cam.example/cam/20261213/0800.jpg", "cam_20261213_0800.jpg"},
      {"http://h/a//b\\c.jpg?x=1#y", "a_b_c.jpg"},  // empty segments dropped, "\" separates, no query
      {"http://h/a/b.jpg;v=2", "a_b.jpg"},          // parameters of the last segment
      {"http://h/only.jpg", "only.jpg"},
      {"http://h/a.b/c", "a.b_c"},  // a "." anywhere in the joined name
      {"http://h/a/b/", "MD5"},     // ends in a separator: MD5 as for "last"
      {"http://h/x/y", "MD5"},      // no "." at all
      {"http://h/..", ".."},        // the folder's parent: skipped, as for "last"
      {"http://[::1/a.jpg", "unknown_1700000000.jpg"},
  };
  for (const auto& [url, name] : cases) {
    const std::string expected = std::string(name) == "MD5" ? md5_hex(url) + ".jpg" : name;
    EXPECT_EQ(get_filename(url, FileNaming::path, 1700000000), expected) << url;
  }
  // The default rule is untouched.
  EXPECT_EQ(get_filename("http://h/cam/20261213/0800.jpg", FileNaming::last, 0), "0800.jpg");
  EXPECT_EQ(get_filename("http://h/cam/d1/0800.jpg", FileNaming::path, 0),
            get_filename("http://h/cam/d1/0800.jpg?t=1", FileNaming::path, 0));
  EXPECT_NE(get_filename("http://h/cam/d1/0800.jpg", FileNaming::path, 0),
            get_filename("http://h/cam/d2/0800.jpg", FileNaming::path, 0));
}

TEST(RetryPolicy, StatusesWorthAnotherTry) {
  for (long status : {408, 425, 429, 500, 502, 503, 504}) EXPECT_TRUE(is_retryable_status(status)) << status;
  for (long status : {200, 204, 301, 400, 401, 403, 404, 410, 501, 505})
    EXPECT_FALSE(is_retryable_status(status));
}

TEST(RetryPolicy, RetryAfterInSecondsOrAsADateCapped) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const std::time_t now = 784111777;
  const std::pair<std::string, std::optional<std::chrono::seconds>> cases[] = {
      {"0", 0s},
      {"1", 1s},
      {" 120 ", 120s},
      {"600", 600s},
      {"601", 600s},                      // capped at ten minutes
      {"99999999999999999999999", 600s},  // past any integer
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},
      {"Sunday, 06-Nov-94 08:50:37 GMT", 60s},  // the obsolete forms too
      {"Sun Nov  6 08:49:47 1994", 10s},
      {"Sun, 06 Nov 1994 08:00:00 GMT", 0s},  // a date past: at once
      {"Mon, 07 Nov 1994 08:49:37 GMT", 600s},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& [value, wait] : cases) EXPECT_EQ(parse_retry_after(value, now), wait) << value;
}

TEST(HttpDate, TheThreeFormsAndTheirRange) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"  sun, 06 nov 1994 08:49:37 utc\t", 784111777},  // any case, white space around
      {"06 Nov 1994 08:49:37 +0000", 784111777},         // no weekday
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Monday, 01-Jan-69 00:00:00 GMT", 3124224000},   // two digits below 70: 20xx
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},  // the last second there is
      {"Mon, 01 Jan 0001 00:00:00 GMT", -62135596800},
      {"Tue, 29 Feb 2028 12:00:00 GMT", 1835438400},
      {"Sat, 31 Dec 2016 23:59:60 GMT", 1483228799},  // a leap second: the minute's last
      {"Mon, 01 Jan 10000 00:00:00 GMT", std::nullopt},
      {"Mon, 01 Jan 0000 00:00:00 GMT", std::nullopt},
      {"Thu, 30 Feb 2028 12:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 CET", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT x", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT\r\nX: y", std::nullopt},
      {"Sun, 06 Nov 99999999999999999999 08:49:37 GMT", std::nullopt},
      {"Sun, 123 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 94", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
      {"", std::nullopt},
      {"Sun,", std::nullopt},
      {std::string("Sun, 06 Nov 1994\0 08:49:37 GMT", 30), std::nullopt},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_http_date(text), seconds) << text;
  // Any clock: nothing overflows (UndefinedBehaviorSanitizer would say).
  for (const std::time_t now :
       {std::numeric_limits<std::time_t>::min(), std::numeric_limits<std::time_t>::max()}) {
    EXPECT_EQ(parse_retry_after("Fri, 31 Dec 9999 23:59:59 GMT", now), now < 0 ? kMaxRetryWait : 0s);
    EXPECT_EQ(parse_retry_after("Mon, 01 Jan 0001 00:00:00 GMT", now), now < 0 ? kMaxRetryWait : 0s);
  }
}

TEST(RetryPolicy, BackoffDoublesWithJitterAndACap) {
  EXPECT_EQ(backoff_delay(1, 0.5), 1000ms);
  EXPECT_EQ(backoff_delay(2, 0.5), 2000ms);
  EXPECT_EQ(backoff_delay(3, 0.5), 4000ms);
  EXPECT_EQ(backoff_delay(1, 0.0), 750ms);
  EXPECT_EQ(backoff_delay(1, 0.999999), 1249ms);
  EXPECT_EQ(backoff_delay(10, 0.5), 512000ms);
  EXPECT_EQ(backoff_delay(11, 0.5), 600000ms);
  EXPECT_EQ(backoff_delay(1000, 1.0), 600000ms);
}

TEST(ImageSniff, KnownKindsByTheirFirstBytes) {
  const std::pair<std::string, std::string> images[] = {
      {"\xFF\xD8\xFF\xE0\0\x10JFIF\0"s, "jpeg"},
      {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "png"},
      {"GIF89a\x01\0\x01\0"s, "gif"},
      {"GIF87a"s, "gif"},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "webp"},
      {"II*\0\x08\0\0\0"s, "tiff"},
      {"MM\0*\0\0\0\x08"s, "tiff"},
      {"\0\0\0\x18"
       "ftypheic\0\0\0\0"s,
       "heif"},
      {"\0\0\0\x1C"
       "ftypavif\0\0\0\0"s,
       "heif"},
  };
  for (const auto& [head, kind] : images) EXPECT_EQ(image_kind(head), kind) << kind;

  const std::string not_images[] = {
      "",
      "\xFF\xD8",  // too short to be sure
      "RIFF\x24\0\0\0WAVEfmt "s,
      "\0\0\0\x18"
      "ftypisom\0\0\0\0"s,  // an MP4 video
      "<!DOCTYPE html>",
  };
  for (const auto& head : not_images) EXPECT_EQ(image_kind(head), "") << head;
}

TEST(ImageSniff, WhatABodyIsWhenNotAnImage) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"<!DOCTYPE html><html", "image/jpeg", "text/html"},  // the bytes win over the header
      {"\xEF\xBB\xBF  <HTML><head>", "", "text/html"},
      {"<?xml version=\"1.0\"", "", "application/xml"},
      {"<svg xmlns=", "", "image/svg+xml"},
      {"%PDF-1.7\n", "", "application/pdf"},
      {"{\"error\": 1}", "", "application/json"},
      {"Not available", "Text/Plain; charset=utf-8", "text/plain"},
      {"\x01\x02\x03", "image/jpeg", "unknown data, though declared image/jpeg"},
      {"\x01\x02\x03", "", "unknown data"},
      {"", "text/html", "an empty body"},
  };
  for (const auto& [head, type, what] : cases) EXPECT_EQ(non_image_description(head, type), what) << head;
}

}  // namespace
}  // namespace qc
