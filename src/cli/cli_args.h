// The command line of quorvel-cli: what to do and with which settings.
// Parsing checks every value against the window's ranges, so that a bad
// argument is reported before any work starts.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/limits.h"
#include "download/file_name.h"
#include "video/synthesis_request.h"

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
  int retries = limits::kRetries.initial;
  bool images_only = false;
  FileNaming naming = FileNaming::last;
};

// The time-lapse's arguments are the job's request itself.
struct TimelapseArgs {
  SynthesisRequest request;
  std::string leave_out_file;  // --leave-out, whose paths are in request.left_out
};

struct CommandLine {
  enum class Action { help, version, download, timelapse, urls, watch };
  Action action = Action::help;
  // urls and watch: the whole command line, read by the command itself.
  std::vector<std::string> command_args;
  std::string lang = "en";
  DownloadArgs download;
  TimelapseArgs timelapse;
};

// `args` without the program name. Throws UsageError.
CommandLine parse_command_line(const std::vector<std::string>& args);

std::string help_text();

}  // namespace qc::cli
