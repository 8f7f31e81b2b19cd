#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/catalogue/catalogue.h"
#include "app/state/settings.h"
#include "cli/commands.h"
#include "download/download_engine.h"
#include "download/download_state.h"

namespace qc::cli {
namespace {

std::string error_line(const std::string& reason) { return T("error") + ": " + reason; }

// A nightly job usually writes into a folder named for the day: make it,
// as `mkdir -p` would. Returns the reason when there is no usable folder.
std::string prepare_save_dir(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  if (fs::exists(dir, ec)) return dir + ": not a directory";
  fs::create_directories(dir, ec);
  if (ec) return dir + ": " + ec.message();
  return {};
}

}  // namespace

int run_download_command(const DownloadArgs& args, Session& session) {
  const UiBridge& ui = session.ui();

  // Opened before any work so that an unwritable list stops the run early,
  // and emptied so that a list of an earlier run is never mistaken for this
  // one's.
  std::ofstream failed_out;
  if (args.failed_out) {
    failed_out.open(*args.failed_out, std::ios::binary | std::ios::trunc);
    if (!failed_out) {
      std::error_code ec(errno, std::generic_category());
      session.console().log_line(
          UiBridge::log_line(error_line(*args.failed_out + ": " + ec.message()), std::time(nullptr)));
      return kExitJobFailed;
    }
  }
  if (const auto reason = prepare_save_dir(args.save_dir); !reason.empty()) {
    session.console().log_line(UiBridge::log_line(error_line(reason), std::time(nullptr)));
    return kExitJobFailed;
  }

  Settings settings;
  settings.dl_file_path.set(args.url_file);
  settings.dl_save_dir.set(args.save_dir);
  settings.dl_thread_count.set(args.threads);
  settings.dl_timeout.set(std::to_string(args.timeout_seconds));

  DownloadState state;
  Console& console = session.console();
  DownloadResult result;
  DownloadView view;
  view.set_progress_max = [&](std::int64_t maximum) { console.start_progress(maximum); };
  view.update_dl_ui = [&] {
    const auto success = state.dl_success.load(), fail = state.dl_fail.load(), skip = state.dl_skip.load();
    const auto done = success + fail + skip;
    console.update_progress(done, std::to_string(done) + "/" + std::to_string(state.dl_total_task.load()) +
                                      " | " + Tf("dl_stats", success, fail, skip));
  };
  view.finished = [&](const DownloadResult& r) {
    console.clear_progress();
    result = r;
  };

  DownloadEngine engine(state, settings, ui, view);
  session.run_job(engine, [&] {
    // The window's stop button: tasks end at their next piece and remove
    // their temporary files.
    engine.request_stop();
    ui.log(T("req_stop_dl"));
  });

  const auto failures = state.dl_failed_links.copy();
  if (failed_out.is_open()) {
    for (const auto& line : failures) failed_out << line << '\n';
    failed_out.close();
    if (!failed_out) {
      session.console().log_line(
          UiBridge::log_line(error_line(*args.failed_out + ": write failed"), std::time(nullptr)));
    }
  }
  print_summary(Tf("dl_stats", result.success, result.fail, result.skip));

  if (const int stopped = session.stop_status(); stopped != 0) return stopped;
  if (result.outcome == DownloadResult::Outcome::failed || (args.failed_out && !failed_out))
    return kExitJobFailed;
  return failures.empty() ? kExitDone : kExitSomeFailed;
}

}  // namespace qc::cli
