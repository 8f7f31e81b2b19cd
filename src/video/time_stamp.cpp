#include "video/time_stamp.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <ctime>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

namespace qc {
namespace {

// The font file fontconfig picks for DejaVu Sans Bold (fonts-dejavu-core).
std::string find_font_file() {
  if (FcInit() == FcFalse) throw std::runtime_error("fontconfig could not start");
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans:style=Bold"));
  if (pattern == nullptr) throw std::runtime_error("fontconfig could not parse the font name");
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  std::string file;
  FcChar8* path = nullptr;
  if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr)
    file = reinterpret_cast<const char*>(path);
  if (match != nullptr) FcPatternDestroy(match);
  if (file.empty()) throw std::runtime_error("No font found for the time stamp (install fonts-dejavu-core)");
  return file;
}

// One face for the process; FreeType faces are not thread-safe, so every
// use holds the lock.
class Font {
 public:
  Font() {
    if (FT_Init_FreeType(&library_) != 0) throw std::runtime_error("FreeType could not start");
    const std::string file = find_font_file();
    if (FT_New_Face(library_, file.c_str(), 0, &face_) != 0) {
      FT_Done_FreeType(library_);
      throw std::runtime_error("FreeType could not load the font '" + file + "'");
    }
  }
  ~Font() {
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  std::mutex mutex;
  FT_Face face() const { return face_; }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

Font& font() {
  static Font instance;
  return instance;
}

std::vector<char32_t> code_points(const std::string& utf8) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const int n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + static_cast<std::size_t>(n) > utf8.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// The text's coverage (0..255) at `pixels` size, one line with its
// ascender above the baseline and its descender below.
cv::Mat render_line(FT_Face face, const std::vector<char32_t>& text, int pixels) {
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
  const int ascent = static_cast<int>(face->size->metrics.ascender >> 6);
  const int descent = static_cast<int>(-(face->size->metrics.descender >> 6));
  int width = 0;
  for (const char32_t cp : text) {
    if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) == 0) width += static_cast<int>(face->glyph->advance.x >> 6);
  }
  cv::Mat line = cv::Mat::zeros(std::max(1, ascent + descent), std::max(1, width), CV_8U);
  int pen = 0;
  for (const char32_t cp : text) {
    if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bitmap = g->bitmap;
    for (unsigned r = 0; r < bitmap.rows; ++r) {
      const int y = ascent - g->bitmap_top + static_cast<int>(r);
      if (y < 0 || y >= line.rows) continue;
      for (unsigned c = 0; c < bitmap.width; ++c) {
        const int x = pen + g->bitmap_left + static_cast<int>(c);
        if (x < 0 || x >= line.cols) continue;
        auto& dst = line.at<std::uint8_t>(y, x);
        dst = std::max(dst, bitmap.buffer[static_cast<std::ptrdiff_t>(r) * bitmap.pitch + c]);
      }
    }
    pen += static_cast<int>(g->advance.x >> 6);
  }
  return line;
}

}  // namespace

std::string format_time_stamp(const std::string& format, WallTime t) {
  std::tm tm = wall_tm(t);
  const std::int64_t day = wall_day(t);
  tm.tm_wday = static_cast<int>(((day % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  tm.tm_yday = static_cast<int>(day - days_from_civil(tm.tm_year + 1900, 1, 1));
  tm.tm_isdst = 0;
  if (format.empty()) return {};
  // strftime gives 0 both for "too small" and for an empty result.
  for (std::size_t size = 64; size <= 64 * 1024; size *= 4) {
    std::string out(size, '\0');
    const std::size_t n = std::strftime(out.data(), out.size(), format.c_str(), &tm);
    if (n > 0) {
      out.resize(n);
      return out;
    }
  }
  return {};
}

bool is_time_stamp_format(std::string_view format) {
  constexpr std::string_view kFields = "aAbBcCdDeFgGhHIjmMprRSTuUVwWxXyYzZklsP";
  constexpr std::string_view kAfterE = "cCxXyY";
  constexpr std::string_view kAfterO = "deHImMSuUVwWy";
  constexpr std::string_view kFlags = "_-0^#";
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  bool any_field = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    while (i < format.size() && kFlags.find(format[i]) != std::string_view::npos) ++i;
    while (i < format.size() && is_digit(format[i])) ++i;
    if (i >= format.size()) return false;
    const char c = format[i];
    if (c == '%' || c == 'n' || c == 't') continue;
    if (c == 'E' || c == 'O') {
      if (++i >= format.size()) return false;
      if ((c == 'E' ? kAfterE : kAfterO).find(format[i]) == std::string_view::npos) return false;
    } else if (kFields.find(c) == std::string_view::npos) {
      return false;
    }
    any_field = true;
  }
  return any_field;
}

int time_stamp_height(int rows) { return std::max(14, (rows + 15) / 30); }

void draw_time_stamp(cv::Mat& rgb, const std::string& text) {
  if (text.empty() || rgb.empty()) return;
  if (rgb.type() != CV_8UC3)
    throw std::invalid_argument("draw_time_stamp: expected an 8-bit, 3-channel frame");
  const std::vector<char32_t> cps = code_points(text);
  Font& f = font();
  cv::Mat coverage;
  int pixels = time_stamp_height(rgb.rows);
  {
    std::lock_guard lock(f.mutex);
    coverage = render_line(f.face(), cps, pixels);
    // Too wide for the frame: smaller, down to 6 px.
    const int room = rgb.cols - 2 * std::max(2, pixels / 2);
    if (coverage.cols > room && pixels > 6) {
      pixels = std::max(6, pixels * room / coverage.cols);
      coverage = render_line(f.face(), cps, pixels);
    }
  }
  const int outline = std::max(1, pixels / 12);
  const int pad = outline + std::max(2, pixels / 5);
  const int margin = std::max(2, pixels / 2);

  // The text's layer: coverage in the middle, its outline around it.
  cv::Mat text_mask = cv::Mat::zeros(coverage.rows + 2 * pad, coverage.cols + 2 * pad, CV_8U);
  coverage.copyTo(text_mask(cv::Rect(pad, pad, coverage.cols, coverage.rows)));
  cv::Mat outline_mask;
  cv::dilate(text_mask, outline_mask,
             cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * outline + 1, 2 * outline + 1)));

  // Bottom right, cut at the frame's edges.
  const cv::Rect placed(rgb.cols - margin - text_mask.cols, rgb.rows - margin - text_mask.rows,
                        text_mask.cols, text_mask.rows);
  const cv::Rect visible = placed & cv::Rect(0, 0, rgb.cols, rgb.rows);
  if (visible.empty()) return;
  constexpr float kBox = 0.45F;    // the box's darkening
  constexpr float kLight = 245.F;  // the text's grey
  for (int y = visible.y; y < visible.br().y; ++y) {
    auto* px = rgb.ptr<cv::Vec3b>(y);
    const auto* text_row = text_mask.ptr<std::uint8_t>(y - placed.y);
    const auto* outline_row = outline_mask.ptr<std::uint8_t>(y - placed.y);
    for (int x = visible.x; x < visible.br().x; ++x) {
      const float a = static_cast<float>(text_row[x - placed.x]) / 255.F;
      const float o = static_cast<float>(outline_row[x - placed.x]) / 255.F;
      for (int ch = 0; ch < 3; ++ch) {
        float v = static_cast<float>(px[x][ch]) * (1.F - kBox);
        v *= 1.F - o;  // the outline is black
        v += (kLight - v) * a;
        px[x][ch] = cv::saturate_cast<std::uint8_t>(v);
      }
    }
  }
}

}  // namespace qc
