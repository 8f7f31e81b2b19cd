// The capture time drawn into a frame: light text with a dark outline on a
// translucent dark box, bottom right, with real fonts (DejaVu Sans Bold, and
// for characters it lacks, such as Chinese or emoji, fontconfig's fallback
// that has them, through FreeType), so that it reads on any sky.
#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/wall_time.h"

namespace qc {

// A stamp format longer than this is refused, and so is one whose text is
// longer than kMaxStampTextBytes.
inline constexpr std::size_t kMaxStampFormatBytes = 256;
inline constexpr std::size_t kMaxStampTextBytes = 1024;

// `format` with its strftime fields (%Y %m %d %H %M %S %A %B %j %%...)
// filled from the local wall-clock time `t`, as it stands; %Z and %z give
// the local zone at that moment (summer time or not). Throws
// std::runtime_error when the text would pass four times kMaxStampTextBytes.
std::string format_time_stamp(const std::string& format, WallTime t);

// Why a format cannot be stamped: too long (detail: its length in bytes),
// or its text needs a character that no installed font has (detail: the
// character and its code, "年" (U+5E74)).
struct StampRefusal {
  enum class Reason { too_long, no_glyph };
  Reason reason;
  std::string detail;
};

// Checked before a job starts, on the text of one sample time (fields and
// plain text alike); nothing when the format can be drawn.
std::optional<StampRefusal> refuse_time_stamp_format(const std::string& format);

// The refusal as one English sentence (command line and job log).
std::string stamp_refusal_text(const StampRefusal& refusal);

// True when `format` holds at least one field of the date or time and only
// fields strftime knows, with glibc's flags (_ - 0 ^ #) and widths: "%Y-%m-%d
// %H:%M" and "%-d.%-m. %Hh" are, "%Q", a "%" at the end and a text without
// any field ("today", "100%%") are not.
bool is_time_stamp_format(std::string_view format);

// The text's height in pixels for a frame of `rows`: about 1/30 of the
// frame, at least 14.
int time_stamp_height(int rows);

// Draws the UTF-8 `text` into the bottom-right corner of `rgb` (CV_8UC3,
// R, G, B order). The size is time_stamp_height(), smaller when the text
// would be wider than the frame; whatever still does not fit is cut at the
// frame's left edge. An empty text draws nothing. Throws std::runtime_error
// when no font can be found or loaded. Safe to call from several threads.
void draw_time_stamp(cv::Mat& rgb, const std::string& text);

}  // namespace qc
