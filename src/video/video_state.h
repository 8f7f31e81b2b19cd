// Synthesis flags and the source-folder list, shared between the synthesis
// worker and the UI thread.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/locked_list.h"
#include "video/frame_selection.h"
#include "video/sources/frame_source.h"

namespace qc {

struct VideoState {
  // A job is in progress and no stop was asked for.
  std::atomic<bool> is_vid_running{false};
  // The job's worker is alive (set at start, cleared after its last post);
  // stays set while a stopped job winds down. Both flags are written by the
  // SynthesisJob only.
  std::atomic<bool> vid_worker_active{false};
  // Images the current (or last) job's frame loop has finished with, kept,
  // dropped or failed: the live count the tab's rate and time left follow.
  std::atomic<int> vid_images_done{0};
  // Source folders, in the user's order, without duplicates.
  LockedList vid_source_folders;
};

// What one synthesis did, handed to the front ends at its end.
struct SynthesisResult {
  enum class Outcome {
    completed,  // every image had its turn and the video was finished
    stopped,    // a stop was asked for; the frames so far make the video
    failed,     // the job failed as a whole; see failure
    no_images,  // the folders hold no image: nothing was written
    no_frames,  // no image made a frame (all filtered out or failed, or a
                // stop came first): a file at the output path was left as
                // it was; failure says so
  };
  Outcome outcome = Outcome::completed;
  std::string failure;  // the reason, when failed
  int frames_written = 0;
  int images_filtered = 0;  // dropped by the capture-time window
  int images_failed = 0;    // could not be opened, decoded, processed or appended
  // Left out by the per-day selection and for being too dark; counted only
  // while that option is on (absent otherwise).
  std::optional<int> images_selected_out;
  std::optional<int> images_dark;
  std::optional<int> images_repeated;  // left out as repeats, with that option
  std::optional<int> images_hand_out;  // left out by hand, when any were listed
  // Gaps in the capture times of all images found, in time order.
  std::vector<CaptureGap> gaps;
  int last_index = -1;  // the last image the frame loop took up; -1: none
  int total_images = 0;
  // The files by kind and the frames they gave, when any file was other
  // than JPEG or PNG (RAW, HEIF, a recording); with the RAW frames decoded
  // from their previews.
  std::optional<SourceCounts> sources;
  double video_seconds = 0.0;  // the video's frames / its frame rate
  long long video_frames = 0;  // frames in the video (frames dropped or held for a length)
  // How a chosen length or speed-up was met, and how the music was fitted;
  // empty when there was none.
  std::string length_note;
  std::string music_note;
  std::string output_path;    // the video's final path
  std::string music_failure;  // why the music was not merged, when its merge failed
  // After a stop: the frames kept in parts for a resume (0: none).
  long long resumable_frames = 0;
};

// What a job asks of the window; called on the UI thread only, through
// post_to_ui, reaching the widgets that exist when it runs.
struct VideoView {
  // Progress bar maximum to `maximum`, value to 0.
  std::function<void(int maximum)> set_progress_range;
  std::function<void(int current, int total, int written)> update_vid_status;
  // The job's last post, queued after is_vid_running was cleared: the
  // window shows the completion or error box, then restores its button.
  std::function<void(const SynthesisResult& result)> finished;
};

}  // namespace qc
