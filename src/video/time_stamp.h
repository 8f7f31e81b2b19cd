// The capture time drawn into a frame: light text with a dark outline on a
// translucent dark box, bottom right, with a real font (DejaVu Sans Bold
// through fontconfig and FreeType), so that it reads on any sky.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <string_view>

#include "base/wall_time.h"

namespace qc {

// `format` with its strftime fields (%Y %m %d %H %M %S %A %B %j %%...)
// filled from the wall-clock time `t`, as it stands: no zone is applied.
std::string format_time_stamp(const std::string& format, WallTime t);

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
