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

}  // namespace qc::cli
