// The command line of quorvel-cli: what to do and with which settings.
// Parsing checks every value against the window's ranges, so that a bad
// argument is reported before any work starts.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/limits.h"

namespace qc::cli {

// A command line that can't be run; what() names the offending option or
// argument.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DownloadArgs {
  std::string url_file;
  std::string save_dir;
  int threads = limits::kThreads.initial;
  long long timeout_seconds = limits::kTimeout.initial;
  std::optional<std::string> failed_out;
};

struct TimelapseArgs {
  std::vector<std::string> folders;  // in the given order, without repeats
  std::string output;
  int fps = limits::kFps.initial;
  std::string resolution{limits::kDefaultResolution};  // one of the window's choice texts
  int crf = limits::kCrf.initial;
  bool deflicker = limits::kDefaultDeflicker;
  bool stabilize = limits::kDefaultStabilize;
  double crop = limits::kCrop.initial;
  bool look_ahead = limits::kDefaultLookAhead;
  bool fixed_camera = false;
  std::string fit = "stretch";              // stretch, crop or pad
  std::optional<std::string> window_start;  // both present or both absent
  std::optional<std::string> window_end;
  std::string music;
};

struct CommandLine {
  enum class Action { help, version, download, timelapse };
  Action action = Action::help;
  std::string lang = "en";
  DownloadArgs download;
  TimelapseArgs timelapse;
};

// `args` without the program name. Throws UsageError.
CommandLine parse_command_line(const std::vector<std::string>& args);

std::string help_text();

}  // namespace qc::cli
