#include "download/download_engine.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "base/catalogue.h"
#include "base/limits.h"
#include "download/download_report.h"
#include "download/file_name.h"
#include "download/http_fetcher.h"
#include "download/temp_file.h"
#include "download/url_list.h"

namespace qc {
namespace {

// Streams a 200 answer's body into a new temporary file of the save
// folder, testing the running flag before each piece. The file goes with the
// writer unless it was saved.
class BodyWriter final : public AnswerHandler {
 public:
  BodyWriter(const std::atomic<bool>& running, SaveFolder& folder, std::atomic<std::int64_t>& received)
      : running_(running), received_(received), file_(folder) {}
  ~BodyWriter() { publish(); }
  BodyWriter(const BodyWriter&) = delete;
  BodyWriter& operator=(const BodyWriter&) = delete;

  bool on_status(long status) override {
    if (status != 200) {
      failure_ = "Status " + std::to_string(status);
      return false;
    }
    failure_ = file_.create();
    return failure_.empty();
  }

  bool on_piece(std::span<const char> piece) override {
    if (!running_.load()) {
      stopped_ = true;
      return false;
    }
    failure_ = file_.write(piece);
    // The shared count is only read for the rate shown about once a second:
    // added to in steps, not by every thread for every piece.
    unpublished_ += static_cast<std::int64_t>(piece.size());
    if (unpublished_ >= kPublishStep) publish();
    if (!failure_.empty()) return false;
    written_ += static_cast<std::int64_t>(piece.size());
    return true;
  }

  // Closes the file and gives it the name `name` in the save folder.
  std::string save_as(const std::string& name) { return file_.save_as(name); }
  // Removes the temporary file if this task created it.
  std::string remove_temp() { return file_.remove(); }

  bool stopped() const { return stopped_; }
  const std::string& failure() const { return failure_; }
  // Bytes of the body handed to the file: its size once saved.
  std::int64_t written() const { return written_; }

 private:
  static constexpr std::int64_t kPublishStep = 64 * 1024;

  void publish() {
    if (unpublished_ > 0) received_.fetch_add(std::exchange(unpublished_, 0), std::memory_order_relaxed);
  }

  const std::atomic<bool>& running_;
  std::atomic<std::int64_t>& received_;
  std::int64_t unpublished_ = 0;  // received, not yet added to received_
  TempFile file_;
  std::string failure_;
  bool stopped_ = false;
  std::int64_t written_ = 0;
};

}  // namespace

struct DownloadEngine::TaskResult {
  enum class Kind { nothing, skipped, saved, failed };
  Kind kind = Kind::nothing;
  std::string name;
  std::string reason;
  std::int64_t bytes = 0;  // the size of the saved file

  static TaskResult failure(std::string name, std::string reason) {
    return {Kind::failed, std::move(name), std::move(reason)};
  }
};

DownloadEngine::DownloadEngine(DownloadState& state, const UiBridge& ui, DownloadView view)
    : Job(state.is_dl_running, state.dl_worker_active),
      state_(state),
      ui_(ui),
      view_(std::make_shared<const DownloadView>(std::move(view))) {}

DownloadEngine::~DownloadEngine() {
  begin_shutdown();
  end_worker();
}

void DownloadEngine::begin_shutdown() { shutting_down_.store(true); }

bool DownloadEngine::start(DownloadRequest request) {
  if (!request.save_dir) request.save_dir = DownloadRequest::fixed(std::string());
  if (!request.timeout) request.timeout = DownloadRequest::fixed(limits::kTimeout.initial);
  return start_with([&] { request_ = std::move(request); });
}

void DownloadEngine::work() { run_download(); }

void DownloadEngine::run_download() {
  run_success_.store(0);
  run_fail_.store(0);
  run_skip_.store(0);
  run_bytes_.store(0);
  run_failure_.clear();
  try {
    std::vector<std::string> urls;
    if (!request_.urls.empty()) {
      urls = std::move(request_.urls);
      ui_.log(Tf("start_retry", urls.size()));
    } else {
      auto reading = read_url_list(request_.url_file);
      if (!reading.ok) throw std::runtime_error(reading.error);
      urls = std::move(reading.urls);
      ui_.log(Tf("load_urls", urls.size()));
    }
    const auto total = static_cast<std::int64_t>(urls.size());
    state_.dl_total_task.store(total);
    const std::int64_t maximum = state_.processed() + total;
    ui_.post_to_ui([view = view_, maximum] {
      if (view->set_progress_max) view->set_progress_max(maximum);
    });
    run_pool(urls);
    ui_.log(T("dl_finished"));
  } catch (const std::exception& e) {
    run_failure_ = *e.what() != '\0' ? e.what() : "unknown failure";
  } catch (...) {
    run_failure_ = "unknown failure";
  }
  if (!run_failure_.empty()) {
    try {
      ui_.log(T("error") + ": " + run_failure_);
    } catch (...) {
    }
  }
}

// The final step: the Job has cleared is_dl_running, and clears
// dl_worker_active once this is queued.
void DownloadEngine::post_result() {
  DownloadResult result;
  using Outcome = DownloadResult::Outcome;
  result.outcome = !run_failure_.empty() ? Outcome::failed
                   : stop_requested()    ? Outcome::stopped
                                         : Outcome::completed;
  result.failure = run_failure_;
  result.success = run_success_.load();
  result.fail = run_fail_.load();
  result.skip = run_skip_.load();
  result.bytes_written = run_bytes_.load();
  try {
    ui_.log(download_result_line(result));
  } catch (...) {
    // The buttons must come back even when the line can't be made.
  }
  ui_.post_to_ui([view = view_, result = std::move(result)] {
    if (view->finished) view->finished(result);
  });
}

void DownloadEngine::run_pool(const std::vector<std::string>& urls) {
  const int wanted = std::clamp(request_.threads, limits::kThreads.min, limits::kThreads.max);
  const auto count = std::min(static_cast<std::size_t>(wanted), urls.size());
  // The queue is the list itself: free threads take the next URL in list
  // order until none is left.
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    std::unique_ptr<HttpFetcher> fetcher;               // this thread's connection, reused
    SaveFolder folder(disk_space_probe_, temp_files_);  // and its save folder, kept open
    for (std::size_t i = next.fetch_add(1); i < urls.size(); i = next.fetch_add(1)) {
      try {
        download_single(urls[i], fetcher, folder);
      } catch (...) {
        // Only a failure to count or post (memory exhausted) gets here; the
        // other URLs still deserve their turn.
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) pool.emplace_back(drain);
  } catch (const std::system_error&) {
    // Fewer threads than asked still drain the whole list.
    if (pool.empty()) throw;
  }
  for (auto& thread : pool) thread.join();
}

void DownloadEngine::download_single(const std::string& url, std::unique_ptr<HttpFetcher>& fetcher,
                                     SaveFolder& folder) {
  if (!state_.is_dl_running.load() || shutting_down_.load()) return;
  TaskResult result;
  std::string name;
  try {
    name = get_filename(url);
    result = attempt(url, name, fetcher, folder);
  } catch (const std::exception& e) {
    result = TaskResult::failure(name, e.what());
  }
  record(url, result);
}

DownloadEngine::TaskResult DownloadEngine::attempt(const std::string& url, const std::string& name,
                                                   std::unique_ptr<HttpFetcher>& fetcher,
                                                   SaveFolder& folder) {
  using Kind = TaskResult::Kind;
  // The file system would cut the name at the NUL and test or write another file.
  if (name.find('\0') != std::string::npos)
    return TaskResult::failure(name, "File name contains a NUL character");
  const std::string dir = request_.save_dir();
  const std::string target = path_in(dir, name);
  const auto turn = target_locks_.acquire(target);

  // The setting is read per task: a new folder takes effect with the next URL.
  folder.use(dir);
  if (folder.has(name)) return {Kind::skipped, name, {}};

  const IntReading timeout = request_.timeout();
  if (!timeout.ok) return TaskResult::failure(name, timeout.error);
  if (auto refusal = scheme_refusal(url); !refusal.empty()) return TaskResult::failure(name, refusal);
  // The last moment at which a closing program can still spare the request.
  if (shutting_down_.load()) return {};

  if (!fetcher) fetcher = std::make_unique<HttpFetcher>();
  BodyWriter writer(state_.is_dl_running, folder, state_.dl_bytes_received);
  const FetchOutcome outcome = fetcher->get(url, timeout.value, writer);

  std::string reason;
  switch (outcome.kind) {
    case FetchOutcome::Kind::complete:
      reason = writer.save_as(name);
      if (reason.empty()) return {Kind::saved, name, {}, writer.written()};
      break;
    case FetchOutcome::Kind::abandoned:
      if (writer.stopped()) {
        // A stop leaves no trace, unless the temporary file can't go.
        reason = writer.remove_temp();
        if (reason.empty()) return {};
        return TaskResult::failure(name, reason);
      }
      reason = writer.failure();
      break;
    case FetchOutcome::Kind::failed:
      reason = outcome.error;
      break;
  }
  writer.remove_temp();  // a failure to delete it is not the reason shown
  return TaskResult::failure(name, reason);
}

void DownloadEngine::record(const std::string& url, const TaskResult& result) {
  using Kind = TaskResult::Kind;
  switch (result.kind) {
    case Kind::nothing:
      return;
    case Kind::skipped:
      state_.dl_skip.fetch_add(1);
      run_skip_.fetch_add(1);
      break;
    case Kind::saved:
      state_.dl_success.fetch_add(1);
      run_success_.fetch_add(1);
      run_bytes_.fetch_add(result.bytes);
      break;
    case Kind::failed: {
      {
        // One lock over the pair keeps both lists in the same order.
        std::lock_guard lock(failure_mutex_);
        state_.dl_fail.fetch_add(1);
        run_fail_.fetch_add(1);
        state_.dl_failed_links.append(url + " | " + result.reason);
        state_.dl_failed_raw.append(url);
      }
      // Names and reasons come from a URL list and a server: control bytes
      // in them must not reach a terminal raw.
      ui_.log(T("error") + ": " + escape_control_bytes(result.name) + " - " +
              escape_control_bytes(result.reason));
      break;
    }
  }
  post_update();
}

void DownloadEngine::post_update() const {
  ui_.post_to_ui([view = view_] {
    if (view->update_dl_ui) view->update_dl_ui();
  });
}

}  // namespace qc
