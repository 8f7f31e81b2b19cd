// quorvel-cli urls and quorvel-cli watch: the commands that read their own
// arguments (the first of `args` is the command's name). Both throw
// UsageError for a command line that can't be run.
#pragma once

#include <string>
#include <vector>

#include "cli/stop_signals.h"

namespace qc::cli {

// Prints the URLs of a template, one a line, on standard output.
int run_urls_command(const std::vector<std::string>& args, StopSignals& signals);
std::string urls_help_text();

// Fetches one URL again and again and keeps each new picture.
int run_watch_command(const std::vector<std::string>& args, StopSignals& signals);
std::string watch_help_text();

// Splits `args` (after the command's name) into options with their values
// and positional arguments; `takes_value` names the options that take one.
// Throws UsageError for an unknown option or a missing value.
struct SplitArgs {
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> positional;
};
SplitArgs split_args(const std::vector<std::string>& args, const std::vector<std::string>& takes_value,
                     const std::vector<std::string>& flags);

}  // namespace qc::cli
