// Synthesis flags and the source-folder list, shared between the synthesis
// worker and the UI thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "app/state/locked_list.h"

namespace qc {

struct VideoState {
  // A job is in progress and no stop was asked for.
  std::atomic<bool> is_vid_running{false};
  // The job's worker is alive (set at start, cleared by the job's last step).
  std::atomic<bool> vid_worker_active{false};
  // Source folders, in the user's order, without duplicates.
  LockedList vid_source_folders;
};

// What a job asks of the window; called on the UI thread only, through
// post_to_ui, reaching the widgets that exist when it runs.
struct VideoView {
  // Progress bar maximum to `maximum`, value to 0.
  std::function<void(int maximum)> set_progress_range;
  std::function<void(int current, int total, int written)> update_vid_status;
  // Start/stop button back to its start text, enabled.
  std::function<void()> reset_vid_button;
  std::function<void(const std::string& title, const std::string& message)> show_info;
  std::function<void(const std::string& title, const std::string& message)> show_error;
};

}  // namespace qc
