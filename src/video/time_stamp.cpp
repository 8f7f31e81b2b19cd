#include "video/time_stamp.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qc {
namespace {

// The fonts for the stamp: DejaVu Sans Bold first, then fontconfig's
// fallbacks for that name, each found for a character only when its
// character set has it. Faces are opened when first needed. FreeType faces
// are not thread-safe, so every use holds the lock.
class Fonts {
 public:
  Fonts() {
    if (FcInit() == FcFalse) throw std::runtime_error("fontconfig could not start");
    if (FT_Init_FreeType(&library_) != 0) throw std::runtime_error("FreeType could not start");
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans:style=Bold"));
    if (pattern == nullptr) throw std::runtime_error("fontconfig could not parse the font name");
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // Trimmed: a font that adds no character to those before it is left out.
    FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    if (set != nullptr) {
      for (int k = 0; k < set->nfont; ++k) {
        FcChar8* file = nullptr;
        FcCharSet* chars = nullptr;
        int index = 0;
        if (FcPatternGetString(set->fonts[k], FC_FILE, 0, &file) != FcResultMatch || file == nullptr)
          continue;
        if (FcPatternGetCharSet(set->fonts[k], FC_CHARSET, 0, &chars) != FcResultMatch) continue;
        FcPatternGetInteger(set->fonts[k], FC_INDEX, 0, &index);
        fonts_.push_back({reinterpret_cast<const char*>(file), index, FcCharSetCopy(chars), nullptr});
      }
      FcFontSetDestroy(set);
    }
    if (fonts_.empty()) {
      FT_Done_FreeType(library_);
      throw std::runtime_error("No font found for the time stamp (install fonts-dejavu-core)");
    }
  }
  ~Fonts() {
    for (Entry& e : fonts_) {
      if (e.face != nullptr) FT_Done_Face(e.face);
      FcCharSetDestroy(e.chars);
    }
    FT_Done_FreeType(library_);
  }
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  std::mutex mutex;

  // The first font that has `cp` and opens, or null. Holds the lock.
  FT_Face face_for(char32_t cp) {
    for (Entry& e : fonts_) {
      if (FcCharSetHasChar(e.chars, static_cast<FcChar32>(cp)) == FcFalse) continue;
      if (e.face == nullptr && !e.failed) {
        e.failed = FT_New_Face(library_, e.file.c_str(), e.index, &e.face) != 0;
        if (e.failed) e.face = nullptr;
      }
      if (e.face != nullptr) return e.face;
    }
    return nullptr;
  }

 private:
  struct Entry {
    std::string file;
    int index = 0;
    FcCharSet* chars = nullptr;
    FT_Face face = nullptr;
    bool failed = false;
  };
  FT_Library library_ = nullptr;
  std::vector<Entry> fonts_;
};

Fonts& fonts() {
  static Fonts instance;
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

std::string utf8_of(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Whether a character is drawn at all: controls (a %n or %t of the
// format) take no place.
bool drawn(char32_t cp) { return cp >= 0x20 && cp != 0x7F; }

// One character's coverage (0..255) at `pixels` size with its placement, or
// nothing when its font cannot draw it. Colour bitmap fonts (emoji) come at
// fixed sizes: their glyph is scaled to the line, its grey kept as coverage.
struct Glyph {
  cv::Mat coverage;
  int left = 0;
  int top = 0;  // above the baseline
  int advance = 0;
};

std::optional<Glyph> render_glyph(FT_Face face, char32_t cp, int pixels) {
  double scale = 1.0;
  FT_Int32 flags = FT_LOAD_RENDER;
  if (FT_IS_SCALABLE(face)) {
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
  } else {
    if (face->num_fixed_sizes < 1 || FT_Select_Size(face, 0) != 0) return std::nullopt;
    scale = static_cast<double>(pixels) / std::max<FT_Pos>(1, face->available_sizes[0].height);
    flags |= FT_LOAD_COLOR;
  }
  if (FT_Load_Char(face, cp, flags) != 0) return std::nullopt;
  const FT_GlyphSlot g = face->glyph;
  const FT_Bitmap& b = g->bitmap;
  Glyph glyph;
  if (b.pixel_mode == FT_PIXEL_MODE_BGRA) {
    const cv::Mat bgra(static_cast<int>(b.rows), static_cast<int>(b.width), CV_8UC4, b.buffer,
                       static_cast<std::size_t>(b.pitch));
    // Premultiplied: the grey of the colours is the coverage of a light
    // stamp, so the picture keeps its shading.
    cv::Mat grey;
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    glyph.coverage = grey;
  } else if (b.pixel_mode == FT_PIXEL_MODE_GRAY) {
    glyph.coverage = cv::Mat(static_cast<int>(b.rows), static_cast<int>(b.width), CV_8U, b.buffer,
                             static_cast<std::size_t>(b.pitch))
                         .clone();
  } else if (b.rows > 0 && b.width > 0) {
    return std::nullopt;
  }
  glyph.left = g->bitmap_left;
  glyph.top = g->bitmap_top;
  glyph.advance = static_cast<int>(g->advance.x >> 6);
  if (scale != 1.0) {
    if (!glyph.coverage.empty()) {
      cv::Mat scaled;
      cv::resize(glyph.coverage, scaled,
                 cv::Size(std::max(1, cvRound(glyph.coverage.cols * scale)),
                          std::max(1, cvRound(glyph.coverage.rows * scale))),
                 0.0, 0.0, cv::INTER_AREA);
      glyph.coverage = scaled;
    }
    glyph.left = cvRound(glyph.left * scale);
    glyph.top = cvRound(glyph.top * scale);
    glyph.advance = cvRound(glyph.advance * scale);
  }
  return glyph;
}

// The text's coverage (0..255) at `pixels` size, one line with room for
// the ascender above the baseline and the descender below (of the first
// font, at least as high as every glyph). Holds the fonts' lock.
cv::Mat render_line(Fonts& f, const std::vector<char32_t>& text, int pixels) {
  std::vector<Glyph> glyphs;
  int ascent = 0;
  int descent = 0;
  if (FT_Face first = f.face_for(U'0'); first != nullptr && FT_IS_SCALABLE(first)) {
    FT_Set_Pixel_Sizes(first, 0, static_cast<FT_UInt>(pixels));
    ascent = static_cast<int>(first->size->metrics.ascender >> 6);
    descent = static_cast<int>(-(first->size->metrics.descender >> 6));
  }
  int width = 0;
  for (const char32_t cp : text) {
    if (!drawn(cp)) continue;
    FT_Face face = f.face_for(cp);
    if (face == nullptr) continue;
    std::optional<Glyph> g = render_glyph(face, cp, pixels);
    if (!g) continue;
    ascent = std::max(ascent, g->top);
    descent = std::max(descent, g->coverage.rows - g->top);
    width += g->advance;
    glyphs.push_back(std::move(*g));
  }
  cv::Mat line = cv::Mat::zeros(std::max(1, ascent + descent), std::max(1, width), CV_8U);
  int pen = 0;
  for (const Glyph& g : glyphs) {
    const cv::Rect at(pen + g.left, ascent - g.top, g.coverage.cols, g.coverage.rows);
    const cv::Rect inside = at & cv::Rect(0, 0, line.cols, line.rows);
    if (!inside.empty()) {
      cv::Mat dst = line(inside);
      cv::max(dst, g.coverage(inside - at.tl()), dst);
    }
    pen += g.advance;
  }
  return line;
}

}  // namespace

std::string format_time_stamp(const std::string& format, WallTime t) {
  if (format.empty()) return {};
  std::tm tm = wall_tm(t);
  const std::int64_t day = wall_day(t);
  tm.tm_wday = static_cast<int>(((day % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  tm.tm_yday = static_cast<int>(day - days_from_civil(tm.tm_year + 1900, 1, 1));
  // The zone (%Z, %z) is the local one at that moment, summer time or not;
  // the fields stay as the camera wrote them, also in an hour the clocks skip.
  const std::time_t moment = local_moment(t);
  std::tm zone{};
  if (moment != static_cast<std::time_t>(-1) && localtime_r(&moment, &zone) != nullptr) {
    tm.tm_isdst = zone.tm_isdst;
    tm.tm_gmtoff = zone.tm_gmtoff;
    tm.tm_zone = zone.tm_zone;
  }
  // strftime gives 0 both for "too small" and for an empty result: a mark
  // at the end makes every result that fits at least one byte long.
  const std::string marked = format + "|";
  for (std::size_t size = 64; size <= kMaxStampTextBytes * 4; size *= 4) {
    std::string out(size, '\0');
    const std::size_t n = std::strftime(out.data(), out.size(), marked.c_str(), &tm);
    if (n > 0) {
      out.resize(n - 1);
      return out;
    }
  }
  throw std::runtime_error("the time stamp is longer than " + std::to_string(kMaxStampTextBytes * 4) +
                           " bytes");
}

std::optional<StampRefusal> refuse_time_stamp_format(const std::string& format) {
  if (format.size() > kMaxStampFormatBytes)
    return StampRefusal{StampRefusal::Reason::too_long, std::to_string(format.size())};
  // A late September Wednesday at noon: the longest names in the C locale.
  std::string text;
  try {
    text = format_time_stamp(format, make_wall_time({2026, 9, 30, 12, 0, 0}));
  } catch (const std::runtime_error&) {
    return StampRefusal{StampRefusal::Reason::too_long, std::to_string(format.size())};
  }
  if (text.size() > kMaxStampTextBytes)
    return StampRefusal{StampRefusal::Reason::too_long, std::to_string(format.size())};
  Fonts& f = fonts();
  std::lock_guard lock(f.mutex);
  for (const char32_t cp : code_points(text)) {
    if (!drawn(cp) || f.face_for(cp) != nullptr) continue;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
    return StampRefusal{StampRefusal::Reason::no_glyph, "\"" + utf8_of(cp) + "\" (" + code + ")"};
  }
  return std::nullopt;
}

std::string stamp_refusal_text(const StampRefusal& refusal) {
  if (refusal.reason == StampRefusal::Reason::too_long)
    return "The stamp format is " + refusal.detail + " bytes long or makes a text too long; at most " +
           std::to_string(kMaxStampFormatBytes) + " bytes and a text of " +
           std::to_string(kMaxStampTextBytes) + " are drawn";
  return "The stamp format needs the character " + refusal.detail +
         ", which no installed font has (install fonts-noto-cjk and fonts-noto-color-emoji)";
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
  Fonts& f = fonts();
  cv::Mat coverage;
  int pixels = time_stamp_height(rgb.rows);
  {
    std::lock_guard lock(f.mutex);
    coverage = render_line(f, cps, pixels);
    // Too wide for the frame: smaller, down to 6 px.
    const int room = rgb.cols - 2 * std::max(2, pixels / 2);
    if (coverage.cols > room && pixels > 6) {
      pixels = std::max(6, pixels * room / coverage.cols);
      coverage = render_line(f, cps, pixels);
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
