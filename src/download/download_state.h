// Download counters, failure lists and flags, shared between the pool
// threads of a run and the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/locked_list.h"

namespace qc {

struct DownloadState {
  // A run is in progress and no stop was asked for.
  std::atomic<bool> is_dl_running{false};
  // A run's worker is alive (set when the run starts, cleared after its
  // last post); stays set while a stopped run winds down. Both flags are
  // written by the DownloadEngine only.
  std::atomic<bool> dl_worker_active{false};

  std::atomic<std::int64_t> dl_success{0};
  std::atomic<std::int64_t> dl_fail{0};
  std::atomic<std::int64_t> dl_skip{0};
  // "URL | reason", one per failure, and the failed URLs alone, same order.
  LockedList dl_failed_links;
  LockedList dl_failed_raw;
  // Body bytes received by every run so far (kept or not): the live count
  // the tab's MB/s follows. Never reset; readers take differences.
  std::atomic<std::int64_t> dl_bytes_received{0};
  // URL count of the latest run that loaded its list.
  std::atomic<std::int64_t> dl_total_task{0};

  std::int64_t processed() const { return dl_success.load() + dl_fail.load() + dl_skip.load(); }
};

// What one run did, handed to the front ends at its end.
struct DownloadResult {
  enum class Outcome {
    completed,  // every URL of the list had its turn
    stopped,    // a stop was asked for during the run
    failed,     // the run failed as a whole (the URL list could not be read)
  };
  Outcome outcome = Outcome::completed;
  std::string failure;  // the reason, when failed
  // This run's own counts (the counters above accumulate across runs).
  std::int64_t success = 0;
  std::int64_t fail = 0;
  std::int64_t skip = 0;
  // Bytes of the files this run saved.
  std::int64_t bytes_written = 0;
  // Transfers under way that a stop request cut short: not in the counts
  // above, nothing saved for them.
  std::int64_t interrupted = 0;
  // Skips (counted in `skip`) of URLs whose file name an earlier, different
  // URL of the list had: nothing was saved for them.
  std::int64_t name_clashes = 0;
};

// What a run asks of the window. Each function is called on the UI thread
// only, from a closure handed to post_to_ui; it reaches whatever widgets
// exist when it runs.
struct DownloadView {
  std::function<void(std::int64_t maximum)> set_progress_max;
  std::function<void()> update_dl_ui;
  // The run's last post, queued after is_dl_running was cleared.
  std::function<void(const DownloadResult& result)> finished;
};

}  // namespace qc
