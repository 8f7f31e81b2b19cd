// A long render written in parts, so that a stopped or killed render can be
// continued: the job's frames go into closed video files of a fixed number
// of frames each (every part starts with a keyframe), in a hidden folder
// beside the output ".NAME.parts/", with a journal that says which render
// they belong to and what each finished part holds. A part enters the
// journal only once it is closed and on disk. At the end the parts are
// joined without re-encoding into the file that then replaces the output.
//
// Only names of our own making are ever written or removed in that folder:
// "journal", "journal.tmp", "parts.txt" and "part-NNNNN" plus the codec's
// extension.
//
// Errors are thrown as std::runtime_error whose what() is the reason text.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>
#include <vector>

#include "video/leftovers.h"
#include "video/output/video_encoder.h"
#include "video/synthesis_request.h"

namespace qc {

class FrameEncoder;

// Frames per part when the request does not say: QC_SEGMENT_FRAMES when it
// holds a positive whole number, else 1000.
inline constexpr long long kDefaultSegmentFrames = 1000;
long long segment_frames_for(const SynthesisRequest& request);

// The hidden folder of the parts of `final_save_path`, beside it.
std::string parts_folder_for(const std::string& final_save_path);

// What makes a render's frames what they are, as 16 hexadecimal digits: the
// program's version, every request field that changes a frame or the
// encoding, and each image of `images` (the sorted scan) with its size and
// modification time, and the logo file likewise. The output path and the
// music are not part of it.
std::string render_fingerprint(const SynthesisRequest& request, const std::vector<std::string>& images);

// One finished part: frames first..last (video frames, counted from 0).
struct PartRecord {
  int index = 0;
  long long first = 0;
  long long last = 0;
  long long frames = 0;
  long long bytes = 0;
  bool operator==(const PartRecord&) const = default;
};

struct PartsJournal {
  std::string fingerprint;
  std::string encoder;            // FFmpeg's encoder that wrote the parts
  long long planned = 0;          // the frames the whole video was planned to hold
  std::vector<PartRecord> parts;  // in order, without holes

  long long frames_done() const { return parts.empty() ? 0 : parts.back().last + 1; }
};

std::string journal_text(const PartsJournal& journal);
// Throws with what is wrong when `text` is not a journal.
PartsJournal parse_journal(const std::string& text);

// A partial render of the same request found in the parts folder of
// `request.output_path`: frames done of the planned ones. Absent when there
// is none (no folder, another request's, unreadable, no complete part).
struct PartialRender {
  long long frames_done = 0;
  long long planned = 0;
};
std::optional<PartialRender> find_partial_render(const SynthesisRequest& request);

// The parts of one run. Frames before `skip` (the frames of the parts kept
// from an earlier run) are counted but not encoded.
class RenderParts {
 public:
  using Log = std::function<void(const std::string&)>;

  // Opens (creating it when needed) the parts folder of `final_save_path`.
  // A journal of the same `fingerprint` and `encoder` is continued when
  // `resume` is set, its parts checked on disk (those from the first missing
  // or changed one on are dropped); otherwise, or when the journal is
  // another render's or unreadable, the folder's parts are removed, with a
  // log line saying why.
  // `rate`: the video's frame rate, which gives each part its exact
  // length in the join.
  RenderParts(const std::string& final_save_path, const std::string& fingerprint, const std::string& encoder,
              const std::string& extension, FrameRate rate, long long planned, long long segment_frames,
              bool resume, const Log& log);
  ~RenderParts();
  RenderParts(const RenderParts&) = delete;
  RenderParts& operator=(const RenderParts&) = delete;

  // Opens the encoder of one part writing the given file.
  using OpenPart = std::function<std::unique_ptr<FrameEncoder>(const std::string& path)>;
  void set_open_part(OpenPart open_part) { open_part_ = std::move(open_part); }

  // Frames kept from an earlier run: the first frame this run encodes.
  long long skip() const { return skip_; }
  // Parts kept from an earlier run.
  int kept_parts() const { return kept_parts_; }

  // Counts the next video frame and encodes it unless it is among the kept
  // ones; a part that is full is closed and entered in the journal.
  void append_frame(const cv::Mat& rgb_frame);
  // No part closed from now on enters the journal: after a stop the frames
  // still held by the processors come out cut short, not as a whole run
  // would make them.
  void stop_recording() { recording_ = false; }
  // Closes the part being written (entered in the journal unless recording
  // stopped).
  void close();

  long long frames_counted() const { return counted_; }
  // The frames that a resume would keep.
  long long frames_recorded() const { return journal_.frames_done(); }
  const std::string& folder() const { return folder_; }

  // Joins every part written (the kept ones and this run's, recorded or
  // not) into `output_path` without re-encoding, with FFmpeg's concat
  // demuxer; `muxer` is the container.
  void join(const std::string& ffmpeg_exe_path, const std::string& output_path, const std::string& muxer,
            const std::atomic<bool>* running) const;
  // Removes the parts that are not in the journal (after a stop).
  void remove_unrecorded();
  // Removes every part, the journal and the folder (after a finished video).
  void remove_all();

 private:
  std::string part_name(int index) const;
  void write_journal() const;
  void clear_folder();

  std::string final_;
  std::string folder_;
  std::string extension_;
  FrameRate rate_;
  long long segment_frames_;
  PartsJournal journal_;
  OpenPart open_part_;
  long long skip_ = 0;
  int kept_parts_ = 0;
  long long counted_ = 0;
  bool recording_ = true;
  // The part being written.
  std::unique_ptr<FrameEncoder> part_;
  int part_index_ = 0;
  long long part_first_ = 0;
  long long part_frames_ = 0;
  int parts_written_ = 0;  // parts of this folder, kept or written, in order
  // Removed should the program end at once: the folder and its journal
  // while no part is entered (nothing to continue), and the part at hand.
  TrackedTempFile folder_tracked_;
  TrackedTempFile journal_tracked_;
  TrackedTempFile part_tracked_;
  // The first frame of each part written, kept ones included.
  std::vector<long long> part_starts_;
};

}  // namespace qc
