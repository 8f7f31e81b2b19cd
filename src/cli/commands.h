// The two jobs of quorvel-cli. Each returns the program's exit status:
// 0 done, 1 the job failed as a whole, 3 some downloads failed, 128 + the
// signal's number after a stop by signal.
#pragma once

#include <string>

#include "cli/cli_args.h"
#include "cli/session.h"

namespace qc::cli {

inline constexpr int kExitDone = 0;
inline constexpr int kExitJobFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSomeFailed = 3;

// Makes the folder a command saves into, as `mkdir -p` would. Returns the
// reason when there is no usable folder.
std::string prepare_save_dir(const std::string& dir);

int run_download_command(const DownloadArgs& args, Session& session);
int run_timelapse_command(const TimelapseArgs& args, Session& session);

}  // namespace qc::cli
