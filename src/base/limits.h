// Every range, choice list and default of the settings, in one place: the
// tabs' sliders and combo box, the settings' start values, the command
// line's checks and its --help text, and the jobs all read them from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qc::limits {

template <class T>
struct Range {
  T min;
  T max;
  T initial;  // the default, the value at every start
};

// Download threads of one run.
inline constexpr Range<int> kThreads{1, 50, 10};
// Seconds to wait for a connection and for each piece of data. The tab's
// field is free text (read with read_whole_number) and the HTTP client
// refuses less than 1; the command line also refuses more than a day,
// which is far beyond any sensible wait.
inline constexpr Range<long long> kTimeout{1, 86400, 10};
// Further tries of a URL whose transfer failed in a way that may pass.
inline constexpr Range<int> kRetries{0, 10, 0};

// The most URLs one list may hold, wherever it comes from: a list file that
// a download run reads, and the URLs a template stands for (the urls
// command and the "Make URL list…" dialog), so that every list those write
// can be run.
inline constexpr std::uint64_t kMaxUrlsPerList = 10'000'000;
// The longest line of a URL list file. Far beyond any URL a server takes
// (most stop at 8 KiB), and beyond the longest URL a template can make from
// a command-line argument (128 KiB at most, whose time fields at most
// double in length), so that no list the urls command writes is refused
// for it. A run holds one line at a time, never the whole file.
inline constexpr std::size_t kMaxUrlLineBytes = 1024 * 1024;

// Frames per second of the video.
inline constexpr Range<int> kFps{1, 60, 30};
// Encoder quality (constant rate factor): lower is better.
inline constexpr Range<int> kCrf{15, 35, 18};
// Share of each side the stabilizer crops, in steps of kCropStep.
inline constexpr Range<double> kCrop{0.0, 0.2, 0.05};
inline constexpr double kCropStep = 0.01;

// The resolution choices, shown as they stand in both languages, the
// short name the command line also takes for each, and the width of the
// frames (0: the first image's own size).
struct Resolution {
  std::string_view text;
  std::string_view short_name;
  int width;
};
inline constexpr std::array<Resolution, 4> kResolutions{{
    {"Original", "Original", 0},
    {"4K (3840x2160)", "4K", 3840},
    {"1080p (1920x1080)", "1080p", 1920},
    {"720p (1280x720)", "720p", 1280},
}};
inline constexpr std::string_view kDefaultResolution = kResolutions[0].text;

// Frames kept from each day that has frames (0: every frame), and the
// brightness under which a frame is left out (0 leaves none out).
inline constexpr Range<int> kPerDay{0, 1440, 0};
inline constexpr Range<int> kMinBrightness{0, 255, 0};
inline constexpr std::string_view kDefaultAround = "12:00";
// The capture time drawn into each frame, when asked for: strftime fields.
inline constexpr std::string_view kDefaultStampFormat = "%Y-%m-%d %H:%M";

// The video tab's choices of where capture times come from, as the command
// line's --time-from lists, and of what is done with images of another shape
// (--fit); the first of each is the default.
inline constexpr std::array<std::string_view, 3> kTimeFromChoices{"exif", "exif,name", "exif,name,file"};
inline constexpr std::array<std::string_view, 3> kFitChoices{"stretch", "crop", "pad"};

// The video tab's output choices, as the command line's --codec, --encoder,
// --music-fit and --logo-at take them, and what sets the video's length
// (the frame rate, a length or a speed-up); the first of each is the default
// but for the music fit, whose default is a fade.
inline constexpr std::array<std::string_view, 3> kLengthModes{"fps", "length", "speedup"};
inline constexpr std::array<std::string_view, 4> kCodecChoices{"h264", "h265", "av1", "prores"};
inline constexpr std::array<std::string_view, 6> kEncoderChoices{"cpu",   "auto", "vaapi",
                                                                 "nvenc", "qsv",  "v4l2m2m"};
inline constexpr std::array<std::string_view, 3> kMusicFitChoices{"cut", "loop", "fade"};
inline constexpr std::string_view kDefaultMusicFit = kMusicFitChoices[2];
inline constexpr std::array<std::string_view, 4> kLogoCorners{"br", "bl", "tr", "tl"};
inline constexpr std::string_view kDefaultLength = "30s";
inline constexpr std::string_view kDefaultSpeedup = "600";
// Frames blended into each (1: none), and the logo's width in % of the frame's.
inline constexpr Range<int> kBlend{1, 16, 1};
inline constexpr Range<int> kLogoSize{1, 100, 10};

inline constexpr bool kDefaultDeflicker = true;
inline constexpr bool kDefaultStabilize = false;
inline constexpr bool kDefaultLookAhead = false;
inline constexpr bool kDefaultFilterEnable = false;
inline constexpr std::string_view kDefaultFilterStart = "08:00";
inline constexpr std::string_view kDefaultFilterEnd = "18:00";

}  // namespace qc::limits
