// The download engine: runs of concurrent downloads from a URL list into the
// save folder, counted in DownloadState and reported through a UiBridge.
//
// Threads. A run is one worker thread executing run_download(), which feeds
// a pool of 1 to 50 threads, each executing download_single() for one URL at
// a time. The engine never touches a widget: it logs through the bridge and
// reaches the window only through closures handed to post_to_ui(), which call
// the DownloadView functions (and look catalogue texts up) when they run.
//
// What a run posts, in this order: set_progress_max(processed + URL count)
// once its list is loaded, update_dl_ui after URLs are counted (success,
// failure or skip: at least once after each, never more than one waiting
// at a time), then finished(result) at its end.
// Failures are also logged ("<error>: <file name> - <reason>", the reason
// in the interface's language: reason_text.h) and recorded in
// dl_failed_links ("<url> | <reason>", in English) and dl_failed_raw, in
// one step.
//
// Starting and stopping: the Job calls (job.h). start(request) runs the
// request's URLs (a retry) or else the URL file it names; the request is
// the run's only input (download_request.h). The flags are the state's
// is_dl_running and dl_worker_active. A stop request makes tasks not yet
// started return at once; a transfer under way, in any phase, ends within a
// fraction of a second and its temporary file goes; it counts as
// interrupted (a log line "Interrupted: <file name>" and the result's
// count), neither as a failure nor as a success, and so does a URL whose
// wait for a retry the stop cut short. The
// run's final step clears is_dl_running, posts finished(result) (the window
// restores its buttons, then shows the completion box) and clears
// dl_worker_active last of all.
//
// Closing the program. begin_shutdown() makes every task that has not sent
// its request return without one (uncounted); transfers under way finish
// and are saved. wait() then blocks until the run worker and its pool are
// gone; after it returns the engine touches neither the bridge nor the
// state again. The destructor does both.
//
// Files. A URL is saved as get_filename(url) inside the request's save
// folder (asked for by each task), written
// first to a new temporary file of that folder (see TempFile: unnamed where
// the file system allows, else a name no download can have; never through a
// link, never over a file it did not create) and then given its name without
// ever replacing an existing file. Names are decided before any URL is
// tried: the first URL of the list with a name owns it (NameOwners), and
// later URLs of that name wait until it is over, then count as skipped when
// it saved the file (said so at the run's end when they differ from it),
// or try in its place when it failed. A retry never hands a name on.
//
// Memory. The list is read twice (url_list.h): once to check and count it
// and note its names, once as its URLs are handed out, so that a run holds
// the URLs under way, waiting for a retry or for their name, and the
// failures, never the whole list.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/job.h"
#include "base/ui_bridge.h"
#include "download/download_request.h"
#include "download/download_state.h"
#include "download/target_locks.h"
#include "download/task_queue.h"
#include "download/temp_file.h"

namespace qc {

class HttpFetcher;
class NameOwners;

class DownloadEngine final : public Job {
 public:
  // Both references must outlive the engine. `view` may leave functions
  // empty; those updates are then skipped.
  DownloadEngine(DownloadState& state, const UiBridge& ui, DownloadView view);
  ~DownloadEngine() override;

  // A run of `request`; false, changing nothing, while an earlier run's
  // worker is alive.
  bool start(DownloadRequest request);

  // How much room the save folder's file system has left (see
  // free_space_floor); replaced by tests. Set it before a run starts.
  void set_disk_space_probe(DiskSpaceProbe probe) { disk_space_probe_ = std::move(probe); }
  // Whether bodies are received into unnamed files where the file system
  // has them (the default) or always into named ones; set by tests before a
  // run, to cover both.
  void set_temp_files(SaveFolder::TempFiles kind) { temp_files_ = kind; }

  void begin_shutdown();
  bool shutting_down() const { return shutting_down_.load(); }

 private:
  struct TaskResult;

  void work() override;
  void post_result() override;
  void on_stop_request() noexcept override;
  // Ends the waits of the current run's pool, if there is one.
  void close_queue() noexcept;

  // The body of a run's worker thread, over request_.
  void run_download();
  // Runs the list's `total` URLs, handed out by `list`, on the pool.
  void run_pool(std::uint64_t total, TaskQueue::ListSource list, NameOwners& owners);
  // One try of one task, on a pool thread with that thread's connection
  // and open save folder: skip, download or fail, counted and posted; or,
  // for a failure that may pass, handed back to `queue` for a later try.
  void download_single(TaskQueue::Task task, TaskQueue& queue, NameOwners& owners,
                       std::unique_ptr<HttpFetcher>& fetcher, SaveFolder& folder);
  TaskResult attempt(const std::string& url, const std::string& name, std::unique_ptr<HttpFetcher>& fetcher,
                     SaveFolder& folder);
  void record(const std::string& url, const TaskResult& result);
  void post_update() const;

  DownloadState& state_;
  const UiBridge& ui_;
  std::shared_ptr<const DownloadView> view_;
  // An update_dl_ui is posted and has not started yet.
  std::shared_ptr<std::atomic<bool>> update_waiting_ = std::make_shared<std::atomic<bool>>(false);
  TargetLocks target_locks_;
  DiskSpaceProbe disk_space_probe_ = disk_space_of;
  SaveFolder::TempFiles temp_files_ = SaveFolder::TempFiles::unnamed_where_possible;
  std::mutex failure_mutex_;
  std::atomic<bool> shutting_down_{false};
  // The running pool's queue, for a stop or a shutdown to end its waits.
  std::mutex queue_mutex_;
  TaskQueue* queue_ = nullptr;

  // The current run's input, handed over by start(); read-only while the
  // worker is alive.
  DownloadRequest request_;
  // The current run's own figures, for its result.
  std::atomic<std::int64_t> run_success_{0};
  std::atomic<std::int64_t> run_fail_{0};
  std::atomic<std::int64_t> run_skip_{0};
  std::atomic<std::int64_t> run_bytes_{0};
  std::atomic<std::int64_t> run_interrupted_{0};
  std::atomic<std::int64_t> run_name_clashes_{0};
  std::string run_failure_;  // why the run failed as a whole; worker only
};

}  // namespace qc
