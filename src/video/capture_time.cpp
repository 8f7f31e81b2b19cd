#include "video/capture_time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exiv2/exiv2.hpp>
#include <memory>
#include <mutex>
#include <utility>

namespace qc {
namespace {

// One or two ASCII digits whose value is at most `max`. Two digits with a
// leading zero are fine ("07"), a third digit or a sign is not.
std::optional<int> parse_field(std::string_view text, int max) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

std::optional<TimeOfDay> parse_hms(std::string_view text) {
  const auto first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto hour = parse_field(text.substr(0, first), 23);
  const auto minute = parse_field(text.substr(first + 1, second - first - 1), 59);
  const auto sec = parse_field(text.substr(second + 1), 59);
  if (!hour || !minute || !sec) return std::nullopt;
  return TimeOfDay{*hour, *minute, *sec};
}

// exiv2 reports damaged metadata on standard error; a damaged file simply
// has no capture time here, so those messages are noise.
void quiet_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

// The DateTimeOriginal text of decoded EXIF data.
std::optional<std::string> original_value_in(const Exiv2::ExifData& exif) {
  if (exif.empty()) return std::nullopt;
  // Tag 0x9003 normally sits in the EXIF sub-directory; some writers put it
  // in the main directory. The sub-directory wins when both have it.
  for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Image.DateTimeOriginal"}) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end()) continue;
    if (it->typeId() != Exiv2::asciiString) return std::nullopt;
    return it->toString();
  }
  return std::nullopt;
}

// A file opened for its capture time: only a regular file is read, and the
// open never waits (a named pipe without a writer would block it).
class OpenedFile {
 public:
  explicit OpenedFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      regular_ = true;
      modified_seconds_ = static_cast<std::int64_t>(st.st_mtim.tv_sec);
      modified_ = local_wall_time(modified_seconds_);
    }
  }
  ~OpenedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  bool regular() const { return regular_; }
  std::optional<WallTime> modified() const { return modified_; }
  std::int64_t modified_seconds() const { return modified_seconds_; }

  // Exactly `size` bytes at `offset`, or false.
  bool read_at(std::int64_t offset, unsigned char* into, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got =
          ::pread(fd_, into + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  bool regular_ = false;
  std::int64_t modified_seconds_ = 0;
  std::optional<WallTime> modified_;
};

enum class JpegExif { found, none, not_jpeg };

// A JPEG's EXIF is its first APP1 segment that begins "Exif\0\0", before the
// picture data: reading those few segments directly and handing the EXIF
// block to exiv2's parser costs a fifth of opening the file through exiv2,
// which matters when every image of a long archive is read.
JpegExif jpeg_exif(const OpenedFile& file, Exiv2::ExifData& exif) {
  unsigned char head[4];
  if (!file.read_at(0, head, 2) || head[0] != 0xFF || head[1] != 0xD8) return JpegExif::not_jpeg;
  std::int64_t pos = 2;
  std::vector<unsigned char> segment;
  for (int segments = 0; segments < 256; ++segments) {
    if (!file.read_at(pos, head, 2) || head[0] != 0xFF) return JpegExif::none;
    const unsigned marker = head[1];
    if (marker == 0xFF) {  // fill byte before a marker
      pos += 1;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return JpegExif::none;  // picture data, or the end
    if (!file.read_at(pos + 2, head + 2, 2)) return JpegExif::none;
    const std::size_t length = static_cast<std::size_t>(head[2]) << 8 | head[3];
    if (length < 2) return JpegExif::none;
    if (marker == 0xE1 && length > 8) {
      segment.resize(length - 2);
      if (!file.read_at(pos + 4, segment.data(), segment.size())) return JpegExif::none;
      if (std::memcmp(segment.data(), "Exif\0\0", 6) == 0) {
        Exiv2::ExifParser::decode(exif, segment.data() + 6, segment.size() - 6);
        return JpegExif::found;
      }
    }
    pos += 2 + static_cast<std::int64_t>(length);
  }
  return JpegExif::none;
}

// The DateTimeOriginal text of an opened regular file.
std::optional<std::string> original_value_at(const OpenedFile& file, const std::string& path) {
  if (!file.regular()) return std::nullopt;
  quiet_exiv2();
  try {
    Exiv2::ExifData exif;
    switch (jpeg_exif(file, exif)) {
      case JpegExif::found:
        return original_value_in(exif);
      case JpegExif::none:
        return std::nullopt;
      case JpegExif::not_jpeg:
        break;
    }
    auto image = Exiv2::ImageFactory::open(path);
    if (!image.get()) return std::nullopt;
    image->readMetadata();
    return original_value_in(image->exifData());
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<WallTime> checked_wall_time(const WallFields& f) {
  if (!valid_wall_fields(f)) return std::nullopt;
  return make_wall_time(f);
}

// Digit runs of a file name, and the dates and times they spell.
class NameReader {
 public:
  explicit NameReader(std::string_view name) : name_(name) {
    for (std::size_t i = 0; i < name.size();) {
      if (!is_digit(name[i])) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < name.size() && is_digit(name[end])) ++end;
      runs_.push_back({i, end - i});
      i = end;
    }
  }

  // The first date with a time.
  std::optional<WallTime> first_date_time() const {
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      if (auto t = time_at(i)) return t;
    }
    return std::nullopt;
  }

  // The first run of exactly ten digits that reads as Unix seconds within
  // the years of a date.
  std::optional<NameTime> first_unix_seconds() const {
    for (const Run& r : runs_) {
      if (r.len != 10) continue;
      long long seconds = 0;
      for (std::size_t k = r.pos; k < r.pos + r.len; ++k) seconds = seconds * 10 + (name_[k] - '0');
      const auto t = local_wall_time(seconds);
      if (t && wall_fields(*t).year <= 2099) return NameTime{*t, seconds};
    }
    return std::nullopt;
  }

  // The whole text is a time alone: "HHMM", "HHMMSS", or "HH", a separator,
  // "MM" and optionally the same separator and "SS".
  std::optional<WallFields> only_time() const {
    if (runs_.empty() || runs_.front().pos != 0) return std::nullopt;
    WallFields f;
    if (!read_time(0, f)) return std::nullopt;
    const std::size_t used = runs_[0].len == 2 ? (separator_before(1) == separator_before(0) ? 3 : 2) : 1;
    if (runs_.size() != used) return std::nullopt;
    const Run& last = runs_[used - 1];
    if (last.pos + last.len != name_.size()) return std::nullopt;
    return f;
  }

  // The whole text is a date alone: "YYYYMMDD", or "YYYY", a separator, "MM",
  // the same separator, "DD".
  std::optional<WallFields> only_date() const {
    if (runs_.empty() || runs_.front().pos != 0) return std::nullopt;
    WallFields f;
    std::size_t used = 1;
    if (runs_[0].len == 8) {
      f.year = number(runs_[0].pos, 4);
      f.month = number(runs_[0].pos + 4, 2);
      f.day = number(runs_[0].pos + 6, 2);
    } else if (runs_[0].len == 4) {
      const auto sep = separator_before(0, 2);
      if (!one_of(sep, "-_.") || separator_before(1, 2) != sep) return std::nullopt;
      f.year = number(runs_[0].pos, 4);
      f.month = number(runs_[1].pos, 2);
      f.day = number(runs_[2].pos, 2);
      used = 3;
    } else {
      return std::nullopt;
    }
    const Run& last = runs_[used - 1];
    if (runs_.size() != used || last.pos + last.len != name_.size()) return std::nullopt;
    return f;
  }

 private:
  struct Run {
    std::size_t pos;
    std::size_t len;
  };

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  int number(std::size_t pos, std::size_t len) const {
    int v = 0;
    for (std::size_t k = pos; k < pos + len; ++k) v = v * 10 + (name_[k] - '0');
    return v;
  }

  // The one character between run i and run i + 1, when there is one and
  // run i + 1 has length `len` (any length when 0).
  std::optional<char> separator_before(std::size_t i, std::size_t len = 0) const {
    if (i + 1 >= runs_.size()) return std::nullopt;
    const Run& a = runs_[i];
    const Run& b = runs_[i + 1];
    if (b.pos != a.pos + a.len + 1) return std::nullopt;
    if (len != 0 && b.len != len) return std::nullopt;
    return name_[a.pos + a.len];
  }

  static bool one_of(std::optional<char> c, std::string_view set) {
    return c && set.find(*c) != std::string_view::npos;
  }

  static std::optional<WallTime> dated(WallFields f) {
    if (f.year < 1970 || f.year > 2099) return std::nullopt;
    return checked_wall_time(f);
  }

  // The time beginning at run j, into f: "HHMMSS", "HHMM", or "HH", a
  // separator, "MM" and optionally the same separator and "SS".
  bool read_time(std::size_t j, WallFields& f) const {
    const Run& r = runs_[j];
    if (r.len == 6 || r.len == 4) {
      f.hour = number(r.pos, 2);
      f.minute = number(r.pos + 2, 2);
      f.second = r.len == 6 ? number(r.pos + 4, 2) : 0;
      return true;
    }
    if (r.len != 2) return false;
    const auto sep = separator_before(j);
    if (!one_of(sep, "-.:_") || runs_[j + 1].len != 2) return false;
    f.hour = number(r.pos, 2);
    f.minute = number(runs_[j + 1].pos, 2);
    f.second = 0;
    if (separator_before(j + 1) == sep) {
      if (runs_[j + 2].len != 2) return false;
      f.second = number(runs_[j + 2].pos, 2);
    }
    return true;
  }

  // The time that follows a date ending with run `last`.
  std::optional<WallTime> date_then_time(std::size_t last, WallFields f) const {
    if (!one_of(separator_before(last), "_-T .")) return std::nullopt;
    if (!read_time(last + 1, f)) return std::nullopt;
    return dated(f);
  }

  std::optional<WallTime> time_at(std::size_t i) const {
    const Run& r = runs_[i];
    WallFields f;
    switch (r.len) {
      case 14:
      case 12:
        f = {number(r.pos, 4),     number(r.pos + 4, 2),  number(r.pos + 6, 2),
             number(r.pos + 8, 2), number(r.pos + 10, 2), r.len == 14 ? number(r.pos + 12, 2) : 0};
        return dated(f);
      case 8:
        f.year = number(r.pos, 4);
        f.month = number(r.pos + 4, 2);
        f.day = number(r.pos + 6, 2);
        return date_then_time(i, f);
      case 4: {
        const auto sep = separator_before(i, 2);
        if (!one_of(sep, "-_.") || separator_before(i + 1, 2) != sep) return std::nullopt;
        f.year = number(r.pos, 4);
        f.month = number(runs_[i + 1].pos, 2);
        f.day = number(runs_[i + 2].pos, 2);
        return date_then_time(i + 2, f);
      }
      default:
        return std::nullopt;
    }
  }

  std::string_view name_;
  std::vector<Run> runs_;
};

bool all_digits(std::string_view text, std::size_t len) {
  return text.size() == len &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The date that the folders of a path (the text before its last "/") name:
// the last folder alone, or the last three as year, month and day.
std::optional<WallFields> folder_date(std::string_view folders) {
  std::string_view parts[3];
  for (auto& part : parts) {
    const auto slash = folders.rfind('/');
    part = slash == std::string_view::npos ? folders : folders.substr(slash + 1);
    folders = slash == std::string_view::npos ? std::string_view{} : folders.substr(0, slash);
  }
  if (auto date = NameReader(parts[0]).only_date()) return date;
  if (!all_digits(parts[2], 4) || !all_digits(parts[1], 2) || !all_digits(parts[0], 2)) return std::nullopt;
  const auto number = [](std::string_view digits) {
    int v = 0;
    for (const char c : digits) v = v * 10 + (c - '0');
    return v;
  };
  WallFields f;
  f.year = number(parts[2]);
  f.month = number(parts[1]);
  f.day = number(parts[0]);
  return f;
}

// A time alone in a file name before its extension, on the date of its folders.
std::optional<WallTime> folder_date_with_time(std::string_view folders, std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
  const auto time = NameReader(stem).only_time();
  if (!time) return std::nullopt;
  auto date = folder_date(folders);
  if (!date || date->year < 1970 || date->year > 2099) return std::nullopt;
  date->hour = time->hour;
  date->minute = time->minute;
  date->second = time->second;
  return checked_wall_time(*date);
}

}  // namespace

std::string format_time_of_day(TimeOfDay t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

std::optional<TimeOfDay> parse_time_of_day(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = parse_field(text.substr(0, colon), 23);
  const auto minute = parse_field(text.substr(colon + 1), 59);
  if (!hour || !minute) return std::nullopt;
  return TimeOfDay{*hour, *minute, 0};
}

std::optional<FilterWindow> parse_filter_window(std::string_view start_text, std::string_view end_text) {
  const auto start = parse_time_of_day(start_text);
  const auto end = parse_time_of_day(end_text);
  if (!start || !end) return std::nullopt;
  return FilterWindow{*start, *end};
}

std::optional<TimeOfDay> parse_exif_capture_time(std::string_view value) {
  const auto first_blank = value.find(' ');
  if (first_blank == std::string_view::npos) return std::nullopt;
  auto piece = value.substr(first_blank + 1);
  piece = piece.substr(0, piece.find(' '));
  return parse_hms(piece);
}

std::optional<TimeOfDay> get_exif_time(const std::string& path) {
  const auto value = original_value_at(OpenedFile(path), path);
  if (!value) return std::nullopt;
  return parse_exif_capture_time(*value);
}

std::optional<TimeOfDay> get_exif_time(const unsigned char* data, std::size_t size) {
  quiet_exiv2();
  if (data == nullptr || size == 0) return std::nullopt;
  try {
    auto image = Exiv2::ImageFactory::open(data, static_cast<long>(size));
    if (!image.get()) return std::nullopt;
    image->readMetadata();
    const auto value = original_value_in(image->exifData());
    if (!value) return std::nullopt;
    return parse_exif_capture_time(*value);
  } catch (...) {
    return std::nullopt;
  }
}

bool is_time_in_range(TimeOfDay check_time, TimeOfDay start_time, TimeOfDay end_time) {
  if (start_time <= end_time) return start_time <= check_time && check_time <= end_time;
  return check_time >= start_time || check_time <= end_time;
}

TimeOfDay time_of_day_of(WallTime t) {
  const int s = wall_second_of_day(t);
  return TimeOfDay{s / 3600, s / 60 % 60, s % 60};
}

namespace {
constexpr std::pair<TimeSource, std::string_view> kSourceNames[] = {
    {TimeSource::exif, "exif"}, {TimeSource::name, "name"}, {TimeSource::file, "file"}};
}  // namespace

std::optional<std::vector<TimeSource>> parse_time_sources(std::string_view list) {
  std::vector<TimeSource> sources;
  while (true) {
    const auto comma = list.find(',');
    const std::string_view word = list.substr(0, comma);
    std::optional<TimeSource> source;
    for (const auto& [s, name] : kSourceNames) {
      if (word == name) source = s;
    }
    if (!source) return std::nullopt;
    for (const TimeSource s : sources) {
      if (s == *source) return std::nullopt;
    }
    sources.push_back(*source);
    if (comma == std::string_view::npos) return sources;
    list.remove_prefix(comma + 1);
  }
}

std::string time_sources_text(const std::vector<TimeSource>& sources) {
  std::string text;
  for (const TimeSource s : sources) {
    if (!text.empty()) text += ',';
    for (const auto& [source, name] : kSourceNames) {
      if (source == s) text += name;
    }
  }
  return text;
}

std::optional<WallTime> parse_exif_date_time(std::string_view value) {
  const auto time = parse_exif_capture_time(value);
  if (!time) return std::nullopt;
  const std::string_view date = value.substr(0, value.find(' '));
  if (date.size() != 10 || date[4] != ':' || date[7] != ':') return std::nullopt;
  for (std::size_t k : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (date[k] < '0' || date[k] > '9') return std::nullopt;
  }
  const auto digits = [&](std::size_t pos, std::size_t len) {
    int v = 0;
    for (std::size_t k = pos; k < pos + len; ++k) v = v * 10 + (date[k] - '0');
    return v;
  };
  return checked_wall_time(
      {digits(0, 4), digits(5, 2), digits(8, 2), time->hour, time->minute, time->second});
}

std::optional<NameTime> capture_time_from_path(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view file_name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const NameReader reader(file_name);
  if (const auto t = reader.first_date_time()) return NameTime{*t, std::nullopt};
  if (slash != std::string_view::npos) {
    if (const auto t = folder_date_with_time(path.substr(0, slash), file_name))
      return NameTime{*t, std::nullopt};
  }
  return reader.first_unix_seconds();
}

std::optional<WallTime> capture_time_from_name(std::string_view file_name) {
  const auto t = capture_time_from_path(file_name);
  return t ? std::optional<WallTime>(t->when) : std::nullopt;
}

std::optional<WallTime> local_wall_time(long long unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return checked_wall_time(
      {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec});
}

std::optional<std::string> exif_original_value(const unsigned char* tiff, std::size_t size) {
  quiet_exiv2();
  try {
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, tiff, static_cast<uint32_t>(size));
    return original_value_in(exif);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> exif_original_value_of(const std::string& path) {
  return original_value_at(OpenedFile(path), path);
}
namespace {

// No camera wrote EXIF before this year; an earlier date is a clock that
// was reset.
constexpr int kFirstCameraYear = 1990;

// The date of a camera whose clock was never set: "0000:00:00", its time
// only the time since it was switched on.
bool placeholder_date(std::string_view value) {
  const std::string_view date = value.substr(0, value.find(' '));
  bool digit = false;
  for (const char c : date) {
    if (c == '0') {
      digit = true;
    } else if (c != ':' && c != '-') {
      return false;
    }
  }
  return digit;
}

}  // namespace

std::optional<CaptureTime> read_capture_time(const std::string& path,
                                             const std::vector<TimeSource>& sources) {
  return read_capture_time(path, sources, {});
}

std::optional<CaptureTime> read_capture_time(const std::string& path, const std::vector<TimeSource>& sources,
                                             const ExifValueReader& exif_value) {
  std::optional<OpenedFile> opened;
  const auto file = [&]() -> const OpenedFile& {
    if (!opened) opened.emplace(path);
    return *opened;
  };
  const auto dated = [](WallTime when, std::int64_t moment, TimeSource source, bool from_wall) {
    return CaptureTime{time_of_day_of(when), when, moment, source, from_wall};
  };
  // An EXIF time whose date is no date, in case no later source has a time.
  std::optional<TimeOfDay> undated;
  for (const TimeSource source : sources) {
    switch (source) {
      case TimeSource::exif: {
        const auto value =
            exif_value ? (file().regular() ? exif_value() : std::nullopt) : original_value_at(file(), path);
        if (!value) break;
        if (const auto when = parse_exif_date_time(*value)) {
          // A camera whose clock lost its battery starts again at its
          // epoch (1970, 1980): such a date and its time mean nothing.
          if (wall_fields(*when).year < kFirstCameraYear) break;
          return dated(*when, static_cast<std::int64_t>(local_moment(*when)), source, true);
        }
        // A date that is no date but a real time of day (another
        // separator, a day that does not exist) still places the image in
        // the day; a placeholder's time means nothing.
        if (!placeholder_date(*value)) undated = parse_exif_capture_time(*value);
        break;
      }
      case TimeSource::name:
        if (const auto t = capture_time_from_path(path)) {
          return dated(t->when, t->unix_seconds.value_or(static_cast<std::int64_t>(local_moment(t->when))),
                       source, !t->unix_seconds);
        }
        break;
      case TimeSource::file:
        if (const auto when = file().modified())
          return dated(*when, file().modified_seconds(), source, false);
        break;
    }
  }
  if (undated) return CaptureTime{*undated, std::nullopt, std::nullopt, TimeSource::exif};
  return std::nullopt;
}

}  // namespace qc
