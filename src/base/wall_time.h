// Local wall-clock dates and times without a zone, as cameras and archives
// write them (EXIF DateTimeOriginal, file names, URL templates): seconds
// counted from 1970-01-01 00:00 as if every day had 86400 seconds, so that a
// clock change neither repeats nor skips a time and date arithmetic is
// plain addition.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace qc {

using WallTime = std::int64_t;

inline constexpr WallTime kSecondsPerDay = 86400;

struct WallFields {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Days from 1970-01-01 of a proleptic Gregorian date (any month and day in
// range; no check).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr WallTime make_wall_time(const WallFields& f) {
  return days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) *
             kSecondsPerDay +
         f.hour * 3600 + f.minute * 60 + f.second;
}

constexpr int days_in_month(int year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Whether the fields name a real date and time (seconds 0..59).
constexpr bool valid_wall_fields(const WallFields& f) {
  return f.year >= 1 && f.year <= 9999 && f.month >= 1 && f.month <= 12 && f.day >= 1 &&
         f.day <= days_in_month(f.year, f.month) && f.hour >= 0 && f.hour <= 23 && f.minute >= 0 &&
         f.minute <= 59 && f.second >= 0 && f.second <= 59;
}

constexpr WallFields wall_fields(WallTime t) {
  std::int64_t days = t / kSecondsPerDay;
  std::int64_t secs = t % kSecondsPerDay;
  if (secs < 0) {
    secs += kSecondsPerDay;
    days -= 1;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  WallFields f;
  f.year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
  f.month = static_cast<int>(m);
  f.day = static_cast<int>(d);
  f.hour = static_cast<int>(secs / 3600);
  f.minute = static_cast<int>(secs / 60 % 60);
  f.second = static_cast<int>(secs % 60);
  return f;
}

// The calendar day of `t` (days from 1970-01-01) and its second of the day.
constexpr std::int64_t wall_day(WallTime t) {
  return t >= 0 ? t / kSecondsPerDay : -((-t - 1) / kSecondsPerDay) - 1;
}
constexpr int wall_second_of_day(WallTime t) { return static_cast<int>(t - wall_day(t) * kSecondsPerDay); }

// The fields of `t` in a std::tm (no weekday, day of the year or zone),
// for strftime and mktime.
inline std::tm wall_tm(WallTime t) {
  const WallFields f = wall_fields(t);
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  return tm;
}

// The moment a local wall-clock time stands for (mktime's choice where a
// clock change repeats or skips it).
inline std::time_t local_moment(WallTime t) {
  std::tm tm = wall_tm(t);
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// "YYYY-MM-DD HH:MM", the form log lines and the command line use.
inline std::string format_wall_minutes(WallTime t) {
  const WallFields f = wall_fields(t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", f.year, f.month, f.day, f.hour, f.minute);
  return text;
}

}  // namespace qc
