#include "video/capture_time.h"

#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <memory>
#include <mutex>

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

std::optional<TimeOfDay> parse_window_text(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = parse_field(text.substr(0, colon), 23);
  const auto minute = parse_field(text.substr(colon + 1), 59);
  if (!hour || !minute) return std::nullopt;
  return TimeOfDay{*hour, *minute, 0};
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

std::optional<TimeOfDay> capture_time_of(Exiv2::Image& image) {
  image.readMetadata();
  const Exiv2::ExifData& exif = image.exifData();
  if (exif.empty()) return std::nullopt;
  // Tag 0x9003 normally sits in the EXIF sub-directory; some writers put it
  // in the main directory. The sub-directory wins when both have it.
  for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Image.DateTimeOriginal"}) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end()) continue;
    if (it->typeId() != Exiv2::asciiString) return std::nullopt;
    return parse_exif_capture_time(it->toString());
  }
  return std::nullopt;
}

}  // namespace

std::string format_time_of_day(TimeOfDay t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

std::optional<FilterWindow> parse_filter_window(std::string_view start_text, std::string_view end_text) {
  const auto start = parse_window_text(start_text);
  const auto end = parse_window_text(end_text);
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
  quiet_exiv2();
  try {
    auto image = Exiv2::ImageFactory::open(path);
    if (!image.get()) return std::nullopt;
    return capture_time_of(*image);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<TimeOfDay> get_exif_time(const unsigned char* data, std::size_t size) {
  quiet_exiv2();
  if (data == nullptr || size == 0) return std::nullopt;
  try {
    auto image = Exiv2::ImageFactory::open(data, static_cast<long>(size));
    if (!image.get()) return std::nullopt;
    return capture_time_of(*image);
  } catch (...) {
    return std::nullopt;
  }
}

bool is_time_in_range(TimeOfDay check_time, TimeOfDay start_time, TimeOfDay end_time) {
  if (start_time <= end_time) return start_time <= check_time && check_time <= end_time;
  return check_time >= start_time || check_time <= end_time;
}

}  // namespace qc
