// quorvel-cli: the window's two jobs, downloads and time-lapses, run from a
// command line or a scheduler with the same core code.
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "base/catalogue.h"
#include "base/frame_memory.h"
#include "base/safe_file.h"
#include "base/version.h"
#include "cli/cli_args.h"
#include "cli/commands.h"
#include "cli/session.h"
#include "cli/stop_signals.h"
#include "cli/urls_command.h"
#include "video/frame_buffers.h"

int main(int argc, char** argv) {
  using namespace qc::cli;
  // Before anything is opened: a descriptor 0-2 that the caller closed
  // would otherwise be the first file opened, and log lines would land in
  // it.
  qc::open_standard_descriptors();
  qc::keep_frame_memory();
  qc::pool_frame_buffers();
  // A log or summary reader that went away (`| head`) makes writes fail
  // with EPIPE, which the job goes on from, instead of ending the program.
  ::signal(SIGPIPE, SIG_IGN);
  // Before any thread exists, so that every thread inherits the blocked
  // stop signals.
  StopSignals signals;

  const auto usage_error = [](const UsageError& e) {
    std::cerr << "quorvel-cli: " << e.what() << "\nTry 'quorvel-cli --help' for more information.\n";
    return kExitUsage;
  };
  CommandLine cl;
  try {
    cl = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    return usage_error(e);
  }
  switch (cl.action) {
    case CommandLine::Action::help:
      std::cout << help_text();
      return kExitDone;
    case CommandLine::Action::version:
      std::cout << "quorvel-cli " << qc::kProgramVersion << '\n';
      return kExitDone;
    case CommandLine::Action::urls:
    case CommandLine::Action::watch:
    case CommandLine::Action::download:
    case CommandLine::Action::timelapse:
      break;
  }

  const auto run_command = [&]() -> int {
    if (cl.action == CommandLine::Action::urls) return run_urls_command(cl.command_args, signals);
    if (cl.action == CommandLine::Action::watch) return run_watch_command(cl.command_args, signals);
    qc::set_current_lang(cl.lang);
    Session session(signals, ::isatty(STDERR_FILENO) == 1);
    return cl.action == CommandLine::Action::download ? run_download_command(cl.download, session)
                                                      : run_timelapse_command(cl.timelapse, session);
  };
  try {
    return run_command();
  } catch (const UsageError& e) {
    return usage_error(e);
  } catch (const std::exception& e) {
    std::cerr << "quorvel-cli: " << e.what() << '\n';
    return kExitJobFailed;
  }
}
