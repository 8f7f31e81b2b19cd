#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/catalogue.h"
#include "base/safe_file.h"
#include "cli/commands.h"
#include "download/download_engine.h"
#include "download/download_report.h"
#include "download/download_state.h"

namespace qc::cli {
namespace {

std::string error_line(const std::string& reason) { return T("error") + ": " + reason; }

// The --failed-out file, written under a temporary name beside it and
// renamed over it when the run ends: a run that dies or can't write leaves
// the earlier list whole, and no reader ever sees half a list.
class FailedListFile {
 public:
  explicit FailedListFile(std::string path) : path_(std::move(path)) {}
  ~FailedListFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlinkat(dir_fd_, temp_.c_str(), 0);
    if (dir_fd_ >= 0) ::close(dir_fd_);
  }
  FailedListFile(const FailedListFile&) = delete;
  FailedListFile& operator=(const FailedListFile&) = delete;

  // Creates the temporary file, so that an unwritable folder stops the run
  // before any work. Empty on success, else the reason.
  std::string open() {
    // A link stays a link: the list goes where it points, and a list the
    // user already had keeps its permissions.
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(path_, ec);
    const std::string target = ec ? path_ : resolved.string();
    struct stat existing {};
    const bool had_file = ::stat(target.c_str(), &existing) == 0;
    // Found now, not by the rename after the whole run.
    if (had_file && S_ISDIR(existing.st_mode)) return reason(EISDIR, path_);
    PathParts parts = split_path(target);
    dir_fd_ = open_folder(parts.folder);
    if (dir_fd_ < 0) return reason(errno, path_);
    folder_ = std::move(parts.folder);
    name_ = std::move(parts.name);
    // Created exclusively with the usual permissions (mkstemp's would be
    // private).
    const NewFile file = create_temp_file_in(dir_fd_, ".qc-failed-", ".tmp");
    if (file.fd < 0) return reason(file.error, path_);
    fd_ = file.fd;
    temp_ = file.name;
    if (had_file && S_ISREG(existing.st_mode)) ::fchmod(fd_, existing.st_mode & 07777);
    return {};
  }

  // Writes `lines` and puts the file in place. Empty on success, else the
  // reason.
  std::string commit(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + '\n';
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return reason(errno, path_in(folder_, temp_));
      done += static_cast<std::size_t>(n);
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return reason(errno, path_in(folder_, temp_));
    // Replacing the earlier list is the point here.
    if (::renameat(dir_fd_, temp_.c_str(), dir_fd_, name_.c_str()) != 0) return reason(errno, path_);
    temp_.clear();
    return {};
  }

 private:
  static std::string reason(int error, const std::string& path) {
    return path + ": " + std::error_code(error, std::generic_category()).message();
  }

  std::string path_;    // as the user gave it, for messages
  std::string folder_;  // the folder of the file it names, links followed
  int dir_fd_ = -1;     // that folder, open
  std::string name_;    // that file's name there
  std::string temp_;    // the temporary file's name there
  int fd_ = -1;
};

}  // namespace

// A nightly job usually writes into a folder named for the day.
std::string prepare_save_dir(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  if (fs::exists(dir, ec)) return dir + ": not a directory";
  // Else create_directories would report the link as "File exists".
  if (fs::is_symlink(fs::symlink_status(dir, ec))) return dir + ": is a dangling symbolic link";
  fs::create_directories(dir, ec);
  if (ec) return dir + ": " + ec.message();
  return {};
}

int run_download_command(const DownloadArgs& args, Session& session) {
  const UiBridge& ui = session.ui();

  // Prepared before any work so that an unwritable list stops the run
  // early; it replaces a list of an earlier run at the end, so that one is
  // never mistaken for this one's.
  std::optional<FailedListFile> failed_out;
  if (args.failed_out) {
    failed_out.emplace(*args.failed_out);
    if (const auto reason = failed_out->open(); !reason.empty()) {
      session.console().log_line(UiBridge::log_line(error_line(reason), std::time(nullptr)));
      return kExitJobFailed;
    }
  }
  if (const auto reason = prepare_save_dir(args.save_dir); !reason.empty()) {
    session.console().log_line(UiBridge::log_line(error_line(reason), std::time(nullptr)));
    return kExitJobFailed;
  }

  DownloadRequest request;
  request.url_file = args.url_file;
  request.threads = args.threads;
  request.save_dir = DownloadRequest::fixed(args.save_dir);
  request.timeout = DownloadRequest::fixed(args.timeout_seconds);
  request.retries = args.retries;
  request.images_only = args.images_only;
  request.naming = args.naming;
  if (args.naming == FileNaming::last) request.name_clash_hint = T("dl_try_name_path");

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

  DownloadEngine engine(state, ui, view);
  session.run_job(
      engine, [&] { return engine.start(std::move(request)); },
      [&] {
        // The window's stop button: tasks end at their next piece and remove
        // their temporary files.
        engine.request_stop();
        ui.log(T("req_stop_dl"));
      });

  const auto failures = state.dl_failed_links.copy();
  std::string failed_out_error;
  if (failed_out) {
    failed_out_error = failed_out->commit(failures);
    if (!failed_out_error.empty())
      session.console().log_line(UiBridge::log_line(error_line(failed_out_error), std::time(nullptr)));
  }
  print_summary(download_result_line(result, ByteCount::exact));

  if (const int stopped = session.stop_status(); stopped != 0) return stopped;
  if (result.outcome == DownloadResult::Outcome::failed || !failed_out_error.empty()) return kExitJobFailed;
  return failures.empty() ? kExitDone : kExitSomeFailed;
}

}  // namespace qc::cli
