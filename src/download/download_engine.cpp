#include "download/download_engine.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "base/catalogue.h"
#include "base/limits.h"
#include "base/rate_meter.h"
#include "download/download_report.h"
#include "download/file_name.h"
#include "download/http_date.h"
#include "download/http_fetcher.h"
#include "download/image_sniff.h"
#include "download/name_owners.h"
#include "download/reason_text.h"
#include "download/retry_policy.h"
#include "download/temp_file.h"
#include "download/url_list.h"

namespace qc {
namespace {

// Streams a 200 answer's body into a new temporary file of the save
// folder. The fetcher asks keep_going() before each piece and while it
// waits, so a stop ends the transfer whatever it is doing. The file goes
// with the writer unless it was saved.
class BodyWriter final : public AnswerHandler {
 public:
  BodyWriter(const std::atomic<bool>& running, SaveFolder& folder, std::atomic<std::int64_t>& received,
             const DownloadRequest& request)
      : running_(running),
        received_(received),
        file_(folder),
        images_only_(request.images_only),
        keep_server_time_(request.keep_server_time) {}
  ~BodyWriter() { publish(); }
  BodyWriter(const BodyWriter&) = delete;
  BodyWriter& operator=(const BodyWriter&) = delete;

  bool on_answer(const AnswerHead& head) override {
    if (head.status != 200) {
      failure_ = "Status " + std::to_string(head.status);
      if (is_retryable_status(head.status)) {
        transient_ = true;
        retry_after_ = parse_retry_after(head.retry_after, std::time(nullptr));
      }
      return false;
    }
    content_type_ = head.content_type;
    if (keep_server_time_ && head.last_modified &&
        *head.last_modified - std::time(nullptr) <= kMaxServerClockAhead)
      last_modified_ = head.last_modified;
    failure_ = file_.create();
    return failure_.empty();
  }

  bool keep_going() const noexcept override { return running_.load(std::memory_order_relaxed); }

  bool on_piece(std::span<const char> piece) override {
    if (images_only_ && !sniffed_) {
      head_.append(piece.data(), std::min(piece.size(), kSniffBytes - head_.size()));
      if (head_.size() == kSniffBytes && !is_image()) return false;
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

  // Closes the file and gives it the name `name` in the save folder (and
  // the server's time, if kept).
  std::string save_as(const std::string& name) {
    if (images_only_ && !sniffed_ && !is_image()) return failure_;
    return file_.save_as(name, last_modified_);
  }
  // Removes the temporary file if this task created it.
  std::string remove_temp() { return file_.remove(); }
  // After a failed save_as: a file of another process took the name first.
  bool lost_to_a_file() const { return file_.lost_to_a_file(); }

  const std::string& failure() const { return failure_; }
  // The answer's status asks for a later try, and maybe says when.
  bool transient() const { return transient_; }
  std::optional<std::chrono::seconds> retry_after() const { return retry_after_; }
  // Bytes of the body handed to the file: its size once saved.
  std::int64_t written() const { return written_; }

 private:
  static constexpr std::int64_t kPublishStep = 64 * 1024;

  // Judges the body by head_ (its start, or all of it), once.
  bool is_image() {
    sniffed_ = true;
    if (!image_kind(head_).empty()) return true;
    failure_ = "not an image: " + non_image_description(head_, content_type_) + " (expected " +
               std::string(kImageKindsText) + ")";
    return false;
  }

  void publish() {
    if (unpublished_ > 0) received_.fetch_add(std::exchange(unpublished_, 0), std::memory_order_relaxed);
  }

  const std::atomic<bool>& running_;
  std::atomic<std::int64_t>& received_;
  std::int64_t unpublished_ = 0;  // received, not yet added to received_
  TempFile file_;
  std::string failure_;
  std::int64_t written_ = 0;
  const bool images_only_;
  const bool keep_server_time_;
  std::string content_type_;
  std::string head_;  // the body's first bytes, for images_only_
  bool sniffed_ = false;
  std::optional<std::int64_t> last_modified_;
  bool transient_ = false;
  std::optional<std::chrono::seconds> retry_after_;
};

}  // namespace

struct DownloadEngine::TaskResult {
  // stopped: a stop request ended the transfer; counted apart from the
  // successes, failures and skips.
  enum class Kind { nothing, skipped, saved, failed, stopped };
  Kind kind = Kind::nothing;
  std::string name;
  std::string reason;
  std::int64_t bytes = 0;  // the size of the saved file
  // A failure that may pass on a later try, and the wait the server asked for.
  bool transient = false;
  std::optional<std::chrono::seconds> retry_after = std::nullopt;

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

void DownloadEngine::begin_shutdown() {
  shutting_down_.store(true);
  close_queue();
}

void DownloadEngine::on_stop_request() noexcept { close_queue(); }

void DownloadEngine::close_queue() noexcept {
  std::lock_guard lock(queue_mutex_);
  if (queue_ != nullptr) queue_->close();
}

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
  run_interrupted_.store(0);
  run_name_clashes_.store(0);
  run_failure_.clear();
  try {
    // One clock for the whole run: a URL's last-resort name is the same in
    // both looks at the list.
    const std::time_t now = std::time(nullptr);
    const auto name_of = [&](std::string_view url) { return get_filename(url, request_.naming, now); };
    const auto going = [&] { return state_.is_dl_running.load() && !shutting_down_.load(); };

    // The first look: the whole list is checked and counted, and its names
    // noted, before any URL is tried.
    std::uint64_t total = 0;
    std::unique_ptr<NameOwners> owners;
    UrlListFile file;
    if (!request_.urls.empty()) {
      total = request_.urls.size();
      owners = std::make_unique<NameOwners>(total);
      for (const auto& url : request_.urls) owners->note(name_of(url));
      ui_.log(Tf("start_retry", total));
    } else {
      if (auto why = file.open(request_.url_file); !why.empty()) throw std::runtime_error(why);
      // About 64 bytes a line: the table of bits is sized by a guess.
      owners = std::make_unique<NameOwners>(file.size() / 64);
      while (auto url = file.next()) {
        if (file.count() % 4096 == 0 && !going()) return;
        owners->note(name_of(*url));
      }
      if (!file.error().empty()) throw std::runtime_error(file.error());
      total = file.count();
      ui_.log(Tf("load_urls", total));
    }
    owners->noted();
    state_.dl_total_task.store(static_cast<std::int64_t>(total));
    const std::int64_t maximum = state_.processed() + static_cast<std::int64_t>(total);
    ui_.post_to_ui([view = view_, maximum] {
      if (view->set_progress_max) view->set_progress_max(maximum);
    });

    // The second look hands the URLs out one at a time, at most as many as
    // were counted.
    std::size_t next_index = 0;
    bool list_changed = false;  // shrank, grew or was written to
    file.rewind();
    const auto next_url = [&]() -> std::optional<std::string> {
      if (!request_.urls.empty()) {
        if (next_index == request_.urls.size()) return std::nullopt;
        return std::move(request_.urls[next_index++]);
      }
      if (file.count() == total || list_changed) return std::nullopt;
      // A list written to since the first look may hold URLs whose names
      // were never checked: nothing more is handed out.
      if (file.count() % 4096 == 0 && file.changed()) {
        list_changed = true;
        return std::nullopt;
      }
      auto url = file.next();
      if (!url) list_changed = true;
      // Not held open while the last URLs are fetched.
      if (file.count() == total) {
        if (file.changed()) list_changed = true;
        file.close();
      }
      return url;
    };
    run_pool(
        total,
        [&]() -> std::optional<TaskQueue::Task> {
          while (!owners->hold_back()) {
            auto url = next_url();
            if (!url) break;
            TaskQueue::Task task;
            task.name = name_of(*url);
            task.url = std::move(*url);
            if (owners->arrive(task)) return task;
          }
          return std::nullopt;
        },
        *owners);
    if (list_changed) {
      throw std::runtime_error("The URL list changed while it was read" +
                               (file.error().empty() ? std::string() : ": " + file.error()));
    }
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
  result.interrupted = run_interrupted_.load();
  result.name_clashes = run_name_clashes_.load();
  try {
    ui_.log(download_result_line(result));
  } catch (...) {
    // The buttons must come back even when the line can't be made.
  }
  ui_.post_to_ui([view = view_, result = std::move(result)] {
    if (view->finished) view->finished(result);
  });
}

void DownloadEngine::run_pool(std::uint64_t total, TaskQueue::ListSource list, NameOwners& owners) {
  const int wanted = std::clamp(request_.threads, limits::kThreads.min, limits::kThreads.max);
  const auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(wanted), total);

  TaskQueue queue(std::move(list), [&owners] { return owners.held_back(); });
  {
    std::lock_guard lock(queue_mutex_);
    queue_ = &queue;
  }
  // A stop or shutdown before the queue was there.
  if (!state_.is_dl_running.load() || shutting_down_.load()) queue.close();
  RunFolders run_folders([this](const std::string& line) { ui_.log(line); });
  auto drain = [&] {
    std::unique_ptr<HttpFetcher> fetcher;                             // this thread's connection, reused
    SaveFolder folder(disk_space_probe_, temp_files_, &run_folders);  // and its save folder, kept open
    for (;;) {
      std::optional<TaskQueue::Task> task;
      try {
        task = queue.take();
      } catch (...) {
        // The list could not be read on (memory exhausted): what was
        // taken still ends.
        queue.close();
        break;
      }
      if (!task) break;
      try {
        download_single(std::move(*task), queue, owners, fetcher, folder);
      } catch (...) {
        // Only a failure to count or post (memory exhausted) gets here; the
        // other URLs still deserve their turn.
        queue.done();
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(count);
  try {
    for (std::uint64_t i = 0; i < count; ++i) pool.emplace_back(drain);
  } catch (const std::system_error&) {
    // Fewer threads than asked still drain the whole list.
    if (pool.empty()) {
      std::lock_guard lock(queue_mutex_);
      queue_ = nullptr;
      throw;
    }
  }
  for (auto& thread : pool) thread.join();
  {
    std::lock_guard lock(queue_mutex_);
    queue_ = nullptr;
  }
  // Retries a stop or shutdown left waiting were cut short as a transfer
  // under way is: interrupted, neither failed nor done, so that the next run
  // tries them and Retry Failed doesn't. (URLs waiting for their name's
  // owner were never tried, as the URLs of the list not yet taken.)
  for (const auto& task : queue.waiting()) {
    if (task.retries > 0) record(task.url, {TaskResult::Kind::stopped, task.name, {}});
  }
  if (const auto clashes = run_name_clashes_.load(); clashes > 0) {
    std::string line = Tf("dl_name_clash", clashes);
    if (!request_.name_clash_hint.empty()) line += "; " + request_.name_clash_hint;
    ui_.log(line);
  }
}

void DownloadEngine::download_single(TaskQueue::Task task, TaskQueue& queue, NameOwners& owners,
                                     std::unique_ptr<HttpFetcher>& fetcher, SaveFolder& folder) {
  const std::string& url = task.url;
  const std::string& name = task.name;
  // The task's last try is over: the URLs waiting for its name go on.
  const auto over = [&](const TaskResult& result) {
    using Kind = TaskResult::Kind;
    queue.add_ready(owners.finish(task, result.kind == Kind::saved || result.kind == Kind::skipped));
    queue.done();
  };
  if (!state_.is_dl_running.load() || shutting_down_.load()) {
    // A retry whose wait a stop cut short is interrupted; a first try
    // leaves no trace.
    if (task.retries > 0) record(url, {TaskResult::Kind::stopped, name, {}});
    over({});
    return;
  }
  TaskResult result;
  try {
    result = attempt(url, name, fetcher, folder);
  } catch (const std::exception& e) {
    result = TaskResult::failure(name, e.what());
  }
  if (result.kind == TaskResult::Kind::failed && result.transient && task.retries < request_.retries &&
      state_.is_dl_running.load() && !shutting_down_.load()) {
    thread_local std::minstd_rand jitter_source(std::random_device{}());
    const auto wait =
        result.retry_after
            ? std::chrono::duration_cast<std::chrono::milliseconds>(*result.retry_after)
            : backoff_delay(task.retries + 1, std::uniform_real_distribution<double>(0, 1)(jitter_source));
    ++task.retries;
    ui_.log(Tf("dl_retry_wait", escape_control_bytes(name), escape_control_bytes(reason_text(result.reason)),
               format_one_decimal(static_cast<double>(wait.count()) / 1000.0), task.retries,
               request_.retries));
    queue.retry_at(std::move(task), TaskQueue::Clock::now() + wait);
    return;
  }
  if (result.kind == TaskResult::Kind::skipped && task.shares_name) run_name_clashes_.fetch_add(1);
  record(url, result);
  over(result);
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
  // A stop while this task waited for its turn: nothing was asked yet.
  if (!state_.is_dl_running.load()) return {};
  folder.use(dir);
  if (folder.has(name)) return {Kind::skipped, name, {}};

  const IntReading timeout = request_.timeout();
  if (!timeout.ok) return TaskResult::failure(name, timeout.error);
  if (auto refusal = scheme_refusal(url); !refusal.empty()) return TaskResult::failure(name, refusal);
  // The last moment at which a closing program can still spare the request.
  if (shutting_down_.load()) return {};

  if (!fetcher) fetcher = std::make_unique<HttpFetcher>();
  BodyWriter writer(state_.is_dl_running, folder, state_.dl_bytes_received, request_);
  const FetchOutcome outcome = fetcher->get(url, timeout.value, writer);

  std::string reason;
  switch (outcome.kind) {
    case FetchOutcome::Kind::complete:
      reason = writer.save_as(name);
      if (reason.empty()) return {Kind::saved, name, {}, writer.written()};
      // Another run into this folder finished the same name first: as if
      // it had been there at the skip test.
      if (writer.lost_to_a_file() && writer.remove_temp().empty()) return {Kind::skipped, name, {}};
      break;
    case FetchOutcome::Kind::stopped:
      // Neither a success nor a failure, unless the temporary file can't go.
      reason = writer.remove_temp();
      if (reason.empty()) return {Kind::stopped, name, {}};
      return TaskResult::failure(name, reason);
    case FetchOutcome::Kind::abandoned:
      reason = writer.failure();
      break;
    case FetchOutcome::Kind::failed:
      reason = outcome.error;
      break;
  }
  writer.remove_temp();  // a failure to delete it is not the reason shown
  TaskResult failed = TaskResult::failure(name, reason);
  failed.transient = outcome.kind == FetchOutcome::Kind::failed ? outcome.transient : writer.transient();
  if (outcome.kind == FetchOutcome::Kind::abandoned) failed.retry_after = writer.retry_after();
  return failed;
}

void DownloadEngine::record(const std::string& url, const TaskResult& result) {
  using Kind = TaskResult::Kind;
  switch (result.kind) {
    case Kind::nothing:
      return;
    case Kind::stopped:
      // The counters and the failed lists stay as they were: the URL is
      // neither done nor failed. The log says which transfers were cut.
      run_interrupted_.fetch_add(1);
      ui_.log(Tf("dl_interrupted", escape_control_bytes(result.name)));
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
      // in them must not reach a terminal raw. The failed lists keep the
      // reason in English; the log says it in the interface's language.
      ui_.log(T("error") + ": " + escape_control_bytes(result.name) + " - " +
              escape_control_bytes(reason_text(result.reason)));
      break;
    }
  }
  post_update();
}

void DownloadEngine::post_update() const {
  // One update waiting at a time: it shows the counts as they are when it
  // runs, and a list of millions of quick skips can't pile up closures.
  if (update_waiting_->exchange(true)) return;
  ui_.post_to_ui([view = view_, waiting = update_waiting_] {
    waiting->store(false);
    if (view->update_dl_ui) view->update_dl_ui();
  });
}

}  // namespace qc
