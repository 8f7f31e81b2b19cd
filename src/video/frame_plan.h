// What a synthesis does with each of its images, decided from their names and
// capture times alone, before any image is decoded: the capture-time order,
// the daily window and the per-day selection. The job follows this plan, and
// the video tab's summary runs the same planning to say what a run will keep,
// so the two cannot disagree.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "video/capture_time.h"
#include "video/frame_selection.h"
#include "video/image_prefetch.h"
#include "video/synthesis_request.h"

namespace qc {

// How many images each source gave a capture time.
struct TimeSourceCounts {
  std::size_t exif = 0;
  std::size_t name = 0;
  std::size_t file = 0;
  // An EXIF time of day kept without a date: the window reads it, the
  // per-day choice, the order and the gaps cannot.
  std::size_t exif_undated = 0;
  std::size_t none = 0;
  bool operator==(const TimeSourceCounts&) const = default;
};

// Most images lack the times that the window, the per-day choice or the
// order asks for.
struct MissingTimes {
  std::size_t images = 0;  // without the time needed
  std::size_t total = 0;
  // The sources asked, then those that would give times to more of them
  // (name when the names hold times, file otherwise); empty when every
  // source was asked already.
  std::vector<TimeSource> try_sources;
};

struct FramePlan {
  // The frames' ids (see frame_source.h: a still's path, or a recording's
  // path and time) in the order of the frames; the vectors below are index
  // for index with it.
  std::vector<std::string> images;
  // The capture time of each, from the request's sources.
  std::vector<std::optional<CaptureTime>> capture_times;
  // What the frame loop does with each.
  std::vector<ImagePlan> plans;
  // The index of each one's file in the list handed to plan_frames.
  std::vector<std::size_t> source_index;
  // The gaps in the capture times of every image, before window or selection.
  std::vector<CaptureGap> gaps;
  TimeSourceCounts sources;
  std::optional<MissingTimes> missing;
};

// The window a run applies: the request's, when one was asked for and its
// texts read as times.
std::optional<FilterWindow> applied_window(const SynthesisRequest& request);

// Tells whether the image at a path is too dark for the request's
// brightness cut; called from several threads at once.
using PathBrightness = std::function<Brightness(const std::string& path)>;

// Lists the frames of `images` (the scan's files sorted by code point: a
// recording gives one frame per the request's every_seconds), reads their
// capture times once and plans them by the request: capture-time order when asked;
// images outside the window (those without a time pass it); and from the
// images left the per-day choice. With `brightness` (the request's
// brightness cut; the window is tested first only because it costs
// nothing, the images kept are the same), the per-day choice passes over
// dark images to the next nearest, and without a per-day choice the dark
// images before the first bright one are planned dark, so that the first
// image planned as a frame is the first the video keeps. When `running` is
// given and cleared meanwhile, the images not yet read are planned as having
// no time.
FramePlan plan_frames(std::vector<std::string> images, const SynthesisRequest& request,
                      const std::atomic<bool>* running = nullptr, const PathBrightness& brightness = {});

struct HandLeftOut {
  // Frames planned that became ImagePlan::hand_out.
  std::size_t frames = 0;
  // Paths of the list that name no frame of the plan (no such image, or one
  // the window or the selection leaves out anyway).
  std::size_t not_frames = 0;
};

// Plans the frames whose paths `left_out` lists as left out by hand, after
// every other choice: the frames chosen stay the frames the user saw and
// picked from. A path matches an image by its absolute, lexically normal
// form, so "./a/../a/1.jpg" names "a/1.jpg".
HandLeftOut leave_out_by_hand(FramePlan& plan, const std::vector<std::string>& left_out);

}  // namespace qc
