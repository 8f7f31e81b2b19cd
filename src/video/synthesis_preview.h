// What a synthesis would do with its request, worked out before Start from
// the folder listings and the images' capture times alone: the images each
// folder holds and the dates they span, how many frames the window and the
// per-day choice keep, the video's length, and small pictures of the first
// and last frame. Runs the job's own scan and planning (frame_plan.h), so
// the figures are the ones a run starts from. Only the two pictures are
// decoded; the brightness cut needs every frame decoded and is left to the
// run.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/wall_time.h"
#include "video/frame_plan.h"
#include "video/synthesis_request.h"

namespace qc {

struct FolderPreview {
  std::string folder;
  // Why its images cannot be listed ("<folder>: No such file or
  // directory"); empty when they can.
  std::string problem;
  std::size_t images = 0;
  // Images without a capture time that has a date.
  std::size_t undated = 0;
  // The earliest and latest dated capture time among its images.
  std::optional<WallTime> first;
  std::optional<WallTime> last;
};

struct FramePicture {
  std::string path;  // empty: no such frame
  // RGB (CV_8UC3), within the size asked for; empty when the image could
  // not be decoded.
  cv::Mat rgb;
};

// A frame of the plan: its image and its capture time with a date, if any.
struct PlannedFrame {
  std::string path;
  std::optional<WallTime> when;
};

struct SynthesisPreview {
  // Index for index with the request's folders.
  std::vector<FolderPreview> folders;
  // The frames the files give (a recording gives many).
  std::size_t total = 0;
  // The files by kind, when any is other than a JPEG or PNG.
  std::optional<SourceCounts> kinds;
  // Images whose paths are too long to be opened, left out.
  std::size_t too_deep = 0;
  // A window was asked for but its texts do not read as times: a run
  // would apply none.
  bool window_unreadable = false;
  std::size_t window_out = 0;
  std::size_t selection_out = 0;
  // The images planned as frames.
  std::size_t kept = 0;
  // Where the capture times came from, and whether most images lack the
  // times the request needs.
  TimeSourceCounts sources;
  std::optional<MissingTimes> missing;
  // kept at the request's frame rate.
  double video_seconds = 0;
  // The capture times the kept frames span (for a speed-up), and how many
  // of them have one.
  std::optional<WallTime> kept_first_time;
  std::optional<WallTime> kept_last_time;
  std::size_t kept_dated = 0;
  // The request leaves dark frames out, which only decoding tells: fewer
  // frames may come out.
  bool brightness_cut = false;
  FramePicture first_frame;
  FramePicture last_frame;
  // The images planned as frames, in the video's order, before any is left
  // out by hand (the frame browser lists them all and shows which are out).
  std::shared_ptr<const std::vector<PlannedFrame>> frames;
  // The preview was abandoned (`running` cleared); the figures mean nothing.
  bool cancelled = false;
};

struct PictureBox {
  int width = 96;
  int height = 64;
};

// The image at `path` scaled to fit `box` (RGB, keeping its shape, a JPEG
// decoded at a reduced scale), or an empty picture when it cannot be read.
// Any thread.
cv::Mat picture_of(const std::string& path, PictureBox box);

// Whether two requests give the same preview but for the video's length:
// the same folders and the same values of every option the scan and the
// plan read (see plan_frames).
bool same_plan_inputs(const SynthesisRequest& a, const SynthesisRequest& b);

// The length of a video of `frames` frames at `fps` (0 without a frame rate).
double video_seconds_of(std::size_t frames, int fps);

// The preview of `request`. The pictures of the first and last frame fit
// `box`, keeping their shape; JPEGs are decoded at a reduced scale. When
// `running` is given and cleared meanwhile, the work stops at the next image
// and the result is marked cancelled. Never throws for a file's fault.
SynthesisPreview preview_synthesis(const SynthesisRequest& request, PictureBox box = {},
                                   const std::atomic<bool>* running = nullptr);

}  // namespace qc
