/*
 * Turns the program's arguments into a CommandLine and builds its help text. parse_command_line
 * looks for --help and --version first. Then the first argument chooses the command: urls and
 * watch get the whole list untouched, while download and timelapse go through split_args.
 * split_args learns from the kOptions table which options each command accepts and whether they
 * take a value. apply_download or apply_timelapse checks and stores each option, and the
 * positional arguments and the rules between options are checked afterwards. Every refusal throws
 * UsageError through fail, so parsing stops at the first mistake.
 */
#include "cli/cli_args.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <type_traits>

#include "cli/split_args.h"
#include "cli/urls_command.h"
#include "video/capture_time.h"
#include "video/output/music_fit.h"
#include "video/output/video_encoder.h"
#include "video/output/video_length.h"
#include "video/time_stamp.h"
#include "video/video_output.h"

namespace qc::cli {
namespace {

using Action = CommandLine::Action;

// Every usage mistake leaves through here as a UsageError carrying the message. Because it is
// [[noreturn]], a function such as resolution_choice can end with a call to it instead of a
// return.
[[noreturn]] void fail(const std::string& what) { throw UsageError(what); }

// Quoting shows an empty or blank value as '' in the message instead of as nothing.
std::string in_quotes(const std::string& s) { return "'" + s + "'"; }

// Digits only: "+5", " 5", "5.0" and "0x5" are typing mistakes here, not
// numbers to be guessed at.
long long whole_number(const std::string& option, const std::string& text, long long lo, long long hi) {
  long long v = 0;
  const char* end = text.data() + text.size();
  // from_chars alone would accept a leading minus sign, so the digit test below is what refuses
  // "-5"; that test also refuses an empty text.
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  const bool digits_only =
      !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  // With digits only, ptr reaches end even when the value overflows, so a number that is too long
  // passes this test and is reported below as out of range: "99999999999999999999" gives
  // result_out_of_range, not a format error.
  if (!digits_only || ptr != end || ec == std::errc::invalid_argument) {
    fail(option + ": expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
         ", got " + in_quotes(text));
  }
  // For a range of 1 to 32, both "0" and "33" fail here, and the message names both bounds.
  if (ec == std::errc::result_out_of_range || v < lo || v > hi) {
    fail(option + ": " + text + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) +
         ")");
  }
  return v;
}

// `range` says the bounds as the user reads them ("0 to 0.2").
double decimal_number(const std::string& option, const std::string& text, double lo, double hi,
                      const std::string& range) {
  double v = 0;
  const char* end = text.data() + text.size();
  // Only digits and dots pass, which refuses signs, blanks and from_chars's exponent, "inf" and
  // "nan" forms: "1e3" fails here although from_chars would read it as 1000.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(),
                                                  [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // A lone "." is invalid_argument, "1.2.3" stops at its second dot so ptr != end, and a digit
  // string beyond the range of double reports result_out_of_range; all of these are reported as
  // format errors.
  if (!plain || ec != std::errc() || ptr != end || !std::isfinite(v)) {
    fail(option + ": expected a number from " + range + ", got " + in_quotes(text));
  }
  // The bounds are compared as doubles but reported in the caller's own words from `range`.
  if (v < lo || v > hi) fail(option + ": " + text + " is out of range (" + range + ")");
  return v;
}

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    // Only A to Z change, so any other byte, such as those of UTF-8 letters, passes untouched
    // whatever the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// "Original, 4K, 1080p or 720p".
std::string resolution_names() {
  std::string names;
  const auto& all = limits::kResolutions;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The last name is joined by " or " and every other one by ", ": three names give "A, B or C",
    // and a single entry gives just its name.
    if (i > 0) names += i + 1 == all.size() ? " or " : ", ";
    names += all[i].short_name;
  }
  return names;
}

// The preset width for a short name (in any case) or a window's choice text.
int resolution_choice(const std::string& text) {
  const std::string key = ascii_lower(text);
  for (const auto& choice : limits::kResolutions) {
    // A short name matches in any case, so "4k" finds "4K"; the window's choice text matches only
    // exactly.
    if (key == ascii_lower(std::string(choice.short_name)) || text == choice.text) return choice.width;
  }
  // fail never returns, so falling out of the loop always ends in a usage error.
  fail("--resolution: expected " + resolution_names() + ", got " + in_quotes(text));
}

// A bound as the user reads it: "0.2", not "0.200000".
std::string decimal_text(double v) {
  char buf[32];
  // to_chars writes the shortest text that reads back as the same double; std::to_string's six
  // decimals are used only when to_chars reports an error.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

template <class T>
std::string range_text(const limits::Range<T>& r, const char* between) {
  // `between` is " to " in error messages and "-" in the help text.
  if constexpr (std::is_floating_point_v<T>) {
    return decimal_text(r.min) + between + decimal_text(r.max);
  } else {
    return std::to_string(r.min) + between + std::to_string(r.max);
  }
}

template <class T>
T whole_number_in(const std::string& option, const std::string& text, const limits::Range<T>& r) {
  // whole_number works in long long, and its result lies within r.min..r.max, which are values of
  // T, so the cast back keeps the value.
  return static_cast<T>(whole_number(option, text, r.min, r.max));
}

void parse_window(const std::string& text, SynthesisRequest& t) {
  // "06:00-18:00" is split at its one dash into "06:00" and "18:00"; a text with no dash or with
  // two dashes never reaches parse_filter_window.
  const auto dash = text.find('-');
  const bool one_dash = dash != std::string::npos && text.find('-', dash + 1) == std::string::npos;
  if (one_dash) {
    if (auto window = parse_filter_window(text.substr(0, dash), text.substr(dash + 1))) {
      // window_asked and window are set together, and only when both halves parse.
      t.window_asked = true;
      t.window = window;
      return;
    }
  }
  // Every text not returned from above ends here, whether its dashes or its times were wrong.
  fail("--window: expected HH:MM-HH:MM (hours 0-23, minutes 0-59), got " + in_quotes(text));
}

// The frames a --leave-out FILE names: one path a line (a Windows line end
// and blank lines are tolerated), relative paths from the current folder as
// the FOLDERs are. A list that can't be read stops the run before any work.
void read_leave_out(const std::string& file, std::vector<std::string>& paths) {
  std::error_code ec;
  // The error_code forms of these filesystem calls report trouble as false instead of throwing
  // filesystem_error, so a missing or unreadable path becomes a usage error.
  if (file.empty() || !std::filesystem::exists(file, ec))
    fail("--leave-out: no such file: " + in_quotes(file));
  if (!std::filesystem::is_regular_file(file, ec)) fail("--leave-out: " + in_quotes(file) + " is not a file");
  // Binary mode keeps a Windows "\r" at the end of each line, and the loop below strips it the
  // same way on every platform.
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("--leave-out: " + in_quotes(file) + ": " + std::strerror(errno));
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    // A UTF-8 byte order mark is removed from the first line only; anywhere else those bytes stay
    // part of a path.
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    first = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines of only spaces and tabs are skipped, but every other line is kept exactly, leading and
    // trailing blanks included, since blanks can belong to a file name.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    // Paths are appended to `paths`, which is never cleared, so a second --leave-out adds its list
    // to the first.
    paths.push_back(line);
  }
  // When getline stops at the end of the file it sets eofbit and failbit but not badbit, so only a
  // real read error fails here.
  if (in.bad()) fail("--leave-out: " + in_quotes(file) + ": " + std::strerror(errno));
}

// The options each command takes; true when the option needs a value.
struct OptionRule {
  const char* name;
  bool takes_value;
  Action command;
};

// An option exists only for the command named beside it: "--threads" given to timelapse, or
// "--fps" given to download, is unknown to split_args. --lang is absent because parse_command_line
// accepts it for both commands itself, and -o and --output both appear so either spelling is
// known.
constexpr OptionRule kOptions[] = {
    {"--threads", true, Action::download},
    {"--timeout", true, Action::download},
    {"--failed-out", true, Action::download},
    {"--retries", true, Action::download},
    {"--images-only", false, Action::download},
    {"--name", true, Action::download},
    {"-o", true, Action::timelapse},
    {"--output", true, Action::timelapse},
    {"--fps", true, Action::timelapse},
    {"--resolution", true, Action::timelapse},
    {"--crf", true, Action::timelapse},
    {"--no-deflicker", false, Action::timelapse},
    {"--stabilize", false, Action::timelapse},
    {"--crop", true, Action::timelapse},
    {"--window", true, Action::timelapse},
    {"--music", true, Action::timelapse},
    {"--look-ahead", false, Action::timelapse},
    {"--time-from", true, Action::timelapse},
    {"--order", true, Action::timelapse},
    {"--per-day", true, Action::timelapse},
    {"--around", true, Action::timelapse},
    {"--min-brightness", true, Action::timelapse},
    {"--fixed-camera", false, Action::timelapse},
    {"--recursive", false, Action::timelapse},
    {"--fit", true, Action::timelapse},
    {"--stamp", true, Action::timelapse},
    {"--length", true, Action::timelapse},
    {"--speedup", true, Action::timelapse},
    {"--codec", true, Action::timelapse},
    {"--encoder", true, Action::timelapse},
    {"--music-fit", true, Action::timelapse},
    {"--drop-duplicates", false, Action::timelapse},
    {"--blend", true, Action::timelapse},
    {"--logo", true, Action::timelapse},
    {"--logo-at", true, Action::timelapse},
    {"--logo-size", true, Action::timelapse},
    {"--resume", false, Action::timelapse},
    {"--every", true, Action::timelapse},
    {"--leave-out", true, Action::timelapse},
};

const OptionRule* find_option(const std::string& name, Action command) {
  // The name and the command must both match; the first matching entry is returned.
  for (const auto& option : kOptions) {
    if (name == option.name && option.command == command) return &option;
  }
  return nullptr;
}

void apply_download(const std::string& name, const std::string& value, DownloadArgs& d) {
  // The tests are separate ifs, not else-ifs, and a name matches only one of them. An option given
  // twice is applied twice, so the last value wins.
  if (name == "--threads") d.threads = whole_number_in(name, value, limits::kThreads);
  if (name == "--timeout") d.timeout_seconds = whole_number_in(name, value, limits::kTimeout);
  if (name == "--failed-out") {
    // A value that is present but empty is refused here, so failed_out is never set to "".
    if (value.empty()) fail("--failed-out: expected a file name");
    d.failed_out = value;
  }
  if (name == "--retries") d.retries = whole_number_in(name, value, limits::kRetries);
  if (name == "--images-only") d.images_only = true;
  if (name == "--name") {
    // Only the lowercase words are accepted, so "Last" is refused.
    if (value == "last") {
      d.naming = FileNaming::last;
    } else if (value == "path") {
      d.naming = FileNaming::path;
    } else {
      fail("--name: expected last or path, got " + in_quotes(value));
    }
  }
}

void apply_timelapse(const std::string& name, const std::string& value, SynthesisRequest& t) {
  // Both spellings write the same field, so with -o a.mp4 --output b.mp4 the later one, b.mp4, is
  // kept.
  if (name == "-o" || name == "--output") {
    if (value.empty()) fail(name + ": expected a file name");
    t.output_path = value;
  }
  if (name == "--fps") t.fps = whole_number_in(name, value, limits::kFps);
  if (name == "--resolution") t.preset_width = resolution_choice(value);
  if (name == "--crf") t.crf = whole_number_in(name, value, limits::kCrf);
  if (name == "--no-deflicker") t.deflicker = false;
  if (name == "--stabilize") t.stabilize = true;
  if (name == "--look-ahead") t.look_ahead = true;
  if (name == "--fixed-camera") t.fixed_camera = true;
  if (name == "--recursive") t.recursive = true;
  if (name == "--stamp") {
    // The format is first checked for being strftime fields at all. Then refuse_time_stamp_format
    // may name a reason it can't be used, and stamp_refusal_text turns that reason into the
    // message.
    if (!is_time_stamp_format(value))
      fail("--stamp: expected strftime fields such as \"%Y-%m-%d %H:%M\", got " + in_quotes(value));
    if (const auto refusal = refuse_time_stamp_format(value))
      fail("--stamp: " + stamp_refusal_text(*refusal));
    t.stamp_format = value;
  }
  if (name == "--fit") {
    if (value == "stretch") {
      t.fit = FrameFit::stretch;
    } else if (value == "crop") {
      t.fit = FrameFit::crop;
    } else if (value == "pad") {
      t.fit = FrameFit::pad;
    } else {
      fail("--fit: expected stretch, crop or pad, got " + in_quotes(value));
    }
  }
  // "auto" sets auto_crop and a number clears it again, so with --crop auto --crop 0.1 the last
  // one decides.
  if (name == "--crop" && value == "auto") {
    t.auto_crop = true;
  } else if (name == "--crop") {
    t.auto_crop = false;
    // The message's range is built from limits::kCrop with " or auto" added, so it names the word
    // as well as the numbers and follows any change to limits.h.
    t.crop_ratio = decimal_number(name, value, limits::kCrop.min, limits::kCrop.max,
                                  range_text(limits::kCrop, " to ") + " or auto");
  }
  if (name == "--window") parse_window(value, t);
  if (name == "--time-from") {
    const auto sources = parse_time_sources(value);
    // Every list that parse_time_sources can't read is refused with the same message, whatever the
    // mistake.
    if (!sources)
      fail("--time-from: expected a comma list of exif, name and file (each once, no blanks), got " +
           in_quotes(value));
    t.time_from = *sources;
  }
  if (name == "--order") {
    if (value != "path" && value != "time") fail("--order: expected path or time, got " + in_quotes(value));
    // Only the exact words pass: order_by_time becomes true for "time" and false for "path".
    t.order_by_time = value == "time";
  }
  if (name == "--per-day") t.per_day = whole_number_in(name, value, limits::kPerDay);
  if (name == "--around") {
    const auto around = parse_time_of_day(value);
    if (!around) fail("--around: expected HH:MM (hours 0-23, minutes 0-59), got " + in_quotes(value));
    t.around = *around;
  }
  if (name == "--min-brightness") {
    // A level of 0 is stored as no limit at all (nullopt), not as a limit of 0.
    const int level = whole_number_in(name, value, limits::kMinBrightness);
    t.min_brightness = level > 0 ? std::optional<int>(level) : std::nullopt;
  }
  if (name == "--length") {
    const auto seconds = parse_duration(value);
    if (!seconds)
      fail("--length: expected a length such as 30s, 2m, 1:30 or 1:02:03, got " + in_quotes(value));
    // A duration that parses must also lie between kMinLengthSeconds and kMaxLengthSeconds.
    if (*seconds < kMinLengthSeconds || *seconds > kMaxLengthSeconds)
      fail("--length: " + value + " is out of range (0.1s to 24h)");
    t.length_seconds = seconds;
  }
  if (name == "--every") {
    const auto seconds = parse_duration(value);
    if (!seconds)
      fail("--every: expected a length of recording time such as 30s, 1m or 1:00, got " + in_quotes(value));
    // The bounds are 1 s and 24 × 3600 = 86400 s, so a value of 0 seconds or one over 86400 fails
    // here.
    if (*seconds < 1 || *seconds > 24 * 3600) fail("--every: " + value + " is out of range (1s to 24h)");
    t.every_seconds = *seconds;
  }
  // The speedup is accepted from 1 to 1e7, and the message spells that upper bound out as
  // 10000000.
  if (name == "--speedup") t.speedup = decimal_number(name, value, 1, 1e7, "1 to 10000000");
  if (name == "--drop-duplicates") t.drop_duplicates = true;
  if (name == "--resume") t.resume = true;
  if (name == "--logo") {
    std::error_code ec;
    // The logo must already be a regular file when the arguments are read; with the error_code
    // form an unreadable path counts as missing instead of throwing.
    if (value.empty() || !std::filesystem::is_regular_file(value, ec))
      fail("--logo: no such file: " + in_quotes(value));
    t.logo_path = value;
  }
  if (name == "--logo-at") {
    // Only these four lowercase corner codes are accepted.
    const std::pair<const char*, LogoCorner> corners[] = {
        {"br", LogoCorner::br}, {"bl", LogoCorner::bl}, {"tr", LogoCorner::tr}, {"tl", LogoCorner::tl}};
    const auto it =
        std::find_if(std::begin(corners), std::end(corners), [&](const auto& c) { return value == c.first; });
    if (it == std::end(corners)) fail("--logo-at: expected br, bl, tr or tl, got " + in_quotes(value));
    t.logo_at = it->second;
  }
  // The bounds 1 to 100 are given here directly, not taken from limits.h.
  if (name == "--logo-size") t.logo_size = static_cast<int>(whole_number(name, value, 1, 100));
  // Each --leave-out appends its file's paths to left_out, while parse_command_line keeps only the
  // last file's name in leave_out_file.
  if (name == "--leave-out") read_leave_out(value, t.left_out);
  // The bounds 2 to 16 are literal; without --blend the request keeps its own default.
  if (name == "--blend") t.blend = static_cast<int>(whole_number(name, value, 2, 16));
  if (name == "--codec") {
    // The codec, encoder and music fit each come from their own module's parser, and that module's
    // list of names (codec_names, encoder_choice_names) also fills the message.
    const auto codec = parse_codec(value);
    if (!codec) fail("--codec: expected " + codec_names() + ", got " + in_quotes(value));
    t.codec = *codec;
  }
  if (name == "--encoder") {
    const auto choice = parse_encoder_choice(value);
    if (!choice) fail("--encoder: expected " + encoder_choice_names() + ", got " + in_quotes(value));
    t.encoder = *choice;
  }
  if (name == "--music-fit") {
    const auto fit = parse_music_fit(value);
    if (!fit) fail("--music-fit: expected cut, loop or fade, got " + in_quotes(value));
    t.music_fit = *fit;
  }
  if (name == "--music") {
    // The window quietly drops music that names nothing; on a command line
    // that is almost always a typing mistake worth stopping for.
    std::error_code ec;
    // The music file is checked when the arguments are read, with the same error_code form as
    // --logo.
    if (value.empty() || !std::filesystem::is_regular_file(value, ec))
      fail("--music: no such file: " + in_quotes(value));
    t.music_path = value;
  }
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
  // cl starts from CommandLine's defaults, and only the options given change it.
  CommandLine cl;
  // --help and --version win wherever they stand, as users type them last.
  for (const auto& a : args) {
    // Everything after "--" is a positional argument, so the scan stops there and a folder named
    // --help can follow it.
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      cl.action = Action::help;
      return cl;
    }
  }
  // This is a separate pass after the help pass, so --help wins over --version whichever of them
  // comes first.
  for (const auto& a : args) {
    if (a == "--") break;
    if (a == "--version") {
      cl.action = Action::version;
      return cl;
    }
  }
  if (args.empty()) fail("no command given (download, timelapse, urls or watch)");
  // urls and watch receive every argument, their command name included, and parse the list
  // themselves; only --help and --version were looked at here.
  if (args[0] == "urls" || args[0] == "watch") {
    cl.action = args[0] == "urls" ? Action::urls : Action::watch;
    cl.command_args = args;
    return cl;
  }
  if (args[0] == "download") {
    cl.action = Action::download;
  } else if (args[0] == "timelapse") {
    cl.action = Action::timelapse;
  } else {
    fail("unknown command " + in_quotes(args[0]) + " (expected download, timelapse, urls or watch)");
  }

  // The callback tells split_args, for each option name, whether it takes a value (true or false)
  // or is unknown (nullopt); --lang is known to both commands.
  const SplitArgs split = split_args(args, [&cl](const std::string& name) -> std::optional<bool> {
    if (name == "--lang") return true;
    if (const OptionRule* known = find_option(name, cl.action)) return known->takes_value;
    return std::nullopt;
  });
  const std::vector<std::string>& positional = split.positional;
  // --around has a default in the request, so whether it was typed can be told only by watching
  // the names.
  bool around_given = false;
  // This collects the names of every option given except --lang, for was_given below.
  std::vector<std::string> given;
  for (const auto& [name, value] : split.options) {
    if (name == "--lang") {
      // Only en and zh are accepted; if --lang is repeated, the last one is kept.
      if (value != "en" && value != "zh") fail("--lang: expected en or zh, got " + in_quotes(value));
      cl.lang = value;
      continue;
    }
    around_given = around_given || name == "--around";
    given.push_back(name);
    // Options reach apply_download or apply_timelapse in the order they were typed, which is why a
    // repeated option keeps its last value.
    if (cl.action == Action::download) {
      apply_download(name, value, cl.download);
    } else {
      apply_timelapse(name, value, cl.timelapse.request);
      if (name == "--leave-out") cl.timelapse.leave_out_file = value;
    }
  }

  if (cl.action == Action::download) {
    // There must be exactly two positional arguments, URL_FILE first and SAVE_DIR second.
    if (positional.size() != 2) {
      fail("download: expected URL_FILE and SAVE_DIR, got " + std::to_string(positional.size()) +
           " argument(s)");
    }
    cl.download.url_file = positional[0];
    cl.download.save_dir = positional[1];
    if (cl.download.url_file.empty()) fail("download: URL_FILE is empty");
    if (cl.download.save_dir.empty()) fail("download: SAVE_DIR is empty");
    // The failed list replaces its file when the run ends: naming the URL
    // list there (by any path, a link or a hard link) would destroy the list.
    if (cl.download.failed_out) {
      std::error_code ec;
      // equivalent with an error_code returns false when either path doesn't exist yet, so a
      // failed list that is still to be created is never refused; only two existing names of one
      // file are.
      if (std::filesystem::equivalent(cl.download.url_file, *cl.download.failed_out, ec))
        fail("--failed-out: " + in_quotes(*cl.download.failed_out) + " is the URL list itself");
    }
  } else {
    if (positional.empty()) fail("timelapse: expected at least one FOLDER");
    // Folders are deduplicated by their exact text: "a" given twice is kept once, but "a" and
    // "./a" both stay.
    for (const auto& f : positional) {
      if (f.empty()) fail("timelapse: a FOLDER is empty");
      // The window refuses a folder that is already listed.
      auto& folders = cl.timelapse.request.folders;
      if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
    }
    if (cl.timelapse.request.output_path.empty()) fail("timelapse: -o OUT.mp4 is required");
    // A per_day of 0 keeps every frame, where --around would change nothing, so --around is
    // refused then.
    if (around_given && cl.timelapse.request.per_day == 0) fail("--around: only with --per-day N");
    const SynthesisRequest& t = cl.timelapse.request;
    if (t.fixed_camera && !t.stabilize) fail("--fixed-camera: needs --stabilize");
    // was_given checks the names typed, because options such as --fps leave a default in the
    // request that can't show whether the user gave them.
    const auto was_given = [&](const char* option) {
      return std::find(given.begin(), given.end(), option) != given.end();
    };
    // Each of these sets the video's length, so only one of them may be given.
    if (t.length_seconds && t.speedup) fail("--length: not with --speedup (each sets the length)");
    if ((t.length_seconds || t.speedup) && was_given("--fps"))
      fail(std::string(t.length_seconds ? "--length" : "--speedup") +
           ": not with --fps (the frame rate follows "
           "from the length)");
    if (was_given("--music-fit") && t.music_path.empty()) fail("--music-fit: only with --music FILE");
    for (const char* option : {"--logo-at", "--logo-size"})
      if (was_given(option) && t.logo_path.empty()) fail(std::string(option) + ": only with --logo FILE");
    try {
      // check_output_name's exception becomes a usage error under "--output:", even when the name
      // came in through -o.
      check_output_name(t.codec, t.output_path);
    } catch (const std::exception& e) {
      fail(std::string("--output: ") + e.what());
    }
    // The video would replace the list it was made from.
    const std::string& list = cl.timelapse.leave_out_file;
    // same_file compares the output with the list file, because writing the video there would
    // replace the list it was read from.
    if (!list.empty() && same_file(t.output_path, list))
      fail("--leave-out: " + in_quotes(list) + " is the output video");
  }
  return cl;
}

std::string help_text() {
  using namespace limits;
  // Doubles are written through decimal_text ("0.2") and integers through std::to_string.
  const auto figure = [](auto v) {
    if constexpr (std::is_floating_point_v<decltype(v)>) {
      return decimal_text(v);
    } else {
      return std::to_string(v);
    }
  };
  // Each range reads "min-max (initial)": a range from 1 to 16 that starts at 4 gives "1-16 (4)".
  const auto range = [&](const auto& r) { return range_text(r, "-") + " (" + figure(r.initial) + ")"; };
  // The figures come from limits.h when the text is built, so the help follows any change of a
  // limit; the urls and watch commands add their own help texts.
  return R"(Usage:
  quorvel-cli download URL_FILE SAVE_DIR [options]
  quorvel-cli timelapse FOLDER... -o OUT.mp4 [options]
  quorvel-cli urls TEMPLATE [--from TIME --to TIME --every D]
  quorvel-cli watch URL DIR --every D [--count N] [--until TIME]
  quorvel-cli --help | --version

download: fetches every URL of URL_FILE (one per line) into SAVE_DIR,
skipping files that already exist. At most )" +
         std::to_string(limits::kMaxUrlsPerList) + R"( URLs, in lines of up to 1 MiB.
  --threads N         concurrent downloads, )" +
         range(kThreads) + R"(
  --timeout S         seconds to wait for a connection or for data, )" +
         range(kTimeout) + R"(
  --failed-out FILE   write the failed lines ("URL | reason") to FILE
  --retries N         try a URL again after 408, 425, 429, 500, 502, 503,
                      504, no connection or a timeout, after the server's
                      Retry-After or 1 s, 2 s, 4 s..., )" +
         range(kRetries) + R"(
  --images-only       fail a body that is not a JPEG, PNG, WebP, GIF, TIFF
                      or HEIF image, and keep no file of it
  --name last|path    file names from the URL path's last segment, or from
                      the whole path joined with _ (last)
A saved file has the server's Last-Modified time when it sends one. A name
is decided before the first try and kept by the first URL of the list that
has it; a name over 255 bytes is cut short with a hash of the whole name.

timelapse: turns the images (JPEG, PNG, RAW: CR2 CR3 NEF ARW RAF ORF RW2
DNG, HEIC, AVIF) and recordings (MP4, MOV, MKV, AVI, TS) of the FOLDERs,
sorted by path, into a video.
  -o, --output FILE   the video to write (required)
  --recursive         read the images of the FOLDERs' subfolders too, at any
                      depth, sorted by path with the others (links to
                      folders and folders named .*, @*, #* or $* are left out)
  --every D           one frame per D of each recording's time (30s, 1m,
                      1:00) (1m); its capture time is the recording's start
                      (its creation_time, else a time in its name, else its
                      modification time less its length) plus the frame's
  --fps N             frames per second, )" +
         range(kFps) + R"(
  --resolution R      )" +
         resolution_names() + " (" + std::string(kDefaultResolution) + R"()
  --crf N             quality, )" +
         figure(kCrf.min) + " (best) to " + figure(kCrf.max) + " (smallest) (" + figure(kCrf.initial) + R"()
  --no-deflicker      keep the brightness flicker
  --stabilize         steady the camera shake
  --crop R            stabilizer crop ratio, )" +
         range(kCrop) + R"(, or auto: the
                      smallest crop that hides every black edge (a first
                      pass over the frames before encoding)
  --look-ahead        smooth shake and flicker over windows centred on each
                      frame, which keeps pans, moving skies and sunsets
                      (holds about 22 frames in memory)
  --fixed-camera      with --stabilize: hold every frame to a reference frame,
                      so that slow drift goes as well as shake (for a camera
                      that never moves on purpose)
  --fit stretch|crop|pad  images of another shape than the first: stretched,
                      cut to fill the frame from the centre, or kept whole on
                      black (stretch)
  --window HH:MM-HH:MM  keep only images taken in this daily time window
  --stamp FORMAT      draw each frame's capture time in its bottom right
                      corner, with strftime fields ("%Y-%m-%d %H:%M")
  --time-from LIST    where capture times come from, in order of trust: a
                      comma list of exif (DateTimeOriginal; a placeholder
                      date such as 0000:00:00 counts as none), name (a date
                      and time in the file name, such as 20261213_0800, a
                      date folder with a time as the name, such as
                      20261213/0800.jpg, 2026-12-13/08-00.jpg or
                      2026/12/13/0800.jpg, or else Unix seconds) and file
                      (its modification time) (exif)
  --order path|time   frames in path order or in capture-time order; images
                      without a time go last, in path order (path)
  --per-day N         from each day, only the N frames nearest --around; )" +
         range(kPerDay) + R"(
                      (0: every frame)
  --around HH:MM      the time of day --per-day keeps frames near ()" +
         std::string(kDefaultAround) + R"()
  --min-brightness L  leave out frames whose mean brightness (luma) is below
                      L, )" +
         range(kMinBrightness) + R"(
                      (before the window and --per-day: a day whose
                      nearest frame is dark keeps its next nearest)
  --music FILE        background music merged into the video
  --music-fit cut|loop|fade  music of another length than the video: cut
                      at the video's end (silence after shorter music),
                      looped with crossfades when shorter, or looped and
                      faded out over the last 2 s (fade)
  --length D          the video's length (30s, 2m, 1:30): the frame rate
                      that makes the frames last D; beyond 1-60 fps frames
                      are dropped evenly or held (not with --fps)
  --speedup N         the video's length from the capture times: the real
                      time the frames span divided by N (not with --fps)
  --codec C           h264, h265 or av1 (an .mp4 file) or prores (ProRes
                      422 HQ, a .mov file) (h264); --crf is mapped to each
                      codec's own scale; h265 and av1 are 10-bit when every
                      image is a 16-bit PNG
  --blend N           each frame the average of N consecutive frames (in
                      linear light), 2-16, for motion blur; N - 1 frames
                      fewer
  --drop-duplicates   leave out frames that repeat the picture before them
  --logo FILE.png     draw a PNG (with its alpha) over every frame, after
                      the time stamp
  --logo-at br|bl|tr|tl  its corner (br)
  --logo-size P       its width, P % of the frame's, 1-100 (10)
  --encoder E         cpu, or a hardware encoder: vaapi, nvenc, qsv,
                      v4l2m2m (H.264 and H.265); auto tries them with one
                      test frame each and falls back to the CPU (cpu); one
                      that fails mid-video hands it to the CPU
  --leave-out FILE    leave out the frames whose paths FILE lists, one a
                      line (relative paths from the current folder), as
                      the window's frame browser does; the log says how
                      many were left out and how many paths are no frame
                      of the video
  --resume            continue a render that was stopped or cut off: the
                      frames of its finished parts (kept in .OUT.mp4.parts
                      beside the video) are not encoded again; without it,
                      such a render is started over
)" + urls_help_text() +
         watch_help_text() + R"(
download, timelapse and watch:
  --lang en|zh        language of the log lines (en)

Log lines go to standard error; the last line on standard output is a
summary. A time-lapse logs how many images each source gave a capture
time, and says before any work when --window, --per-day or --order time
need times that most images lack. Gaps in the capture times (longer than
three times the usual interval and at least an hour; a camera's nightly
pause is none) are logged after a time-lapse. Ctrl-C,
SIGTERM or a closed terminal (SIGHUP) stops the job as the window's stop
button does (a second one ends the program at once).

Exit status: 0 done; 1 the job failed as a whole; 2 usage error;
3 some downloads failed; 130 stopped by Ctrl-C (143 by SIGTERM,
129 by SIGHUP).
)";
}

}  // namespace qc::cli
