// What a synthesis does with each of its images, decided from their names and
// capture times alone, before any image is decoded: the capture-time order,
// the daily window and the per-day selection. The job follows this plan, and
// the video tab's summary runs the same planning to say what a run will keep,
// so the two cannot disagree.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "video/capture_time.h"
#include "video/frame_selection.h"
#include "video/image_prefetch.h"
#include "video/synthesis_request.h"

namespace qc {

struct FramePlan {
  // The images in the order of the frames; the vectors below are index for
  // index with it.
  std::vector<std::string> images;
  // The capture time of each, from the request's sources.
  std::vector<std::optional<CaptureTime>> capture_times;
  // What the frame loop does with each.
  std::vector<ImagePlan> plans;
  // Where each came from in the list handed to plan_frames.
  std::vector<std::size_t> source_index;
  // The gaps in the capture times of every image, before window or selection.
  std::vector<CaptureGap> gaps;
};

// The window a run applies: the request's, when one was asked for and its
// texts read as times.
std::optional<FilterWindow> applied_window(const SynthesisRequest& request);

// Reads the capture times of `images` (the scan's images sorted by code
// point) once and plans them by the request: capture-time order when asked,
// images outside the window (those without a time pass it), and from what
// the window keeps the per-day choice. When `running` is given and cleared
// meanwhile, the images not yet read are planned as having no time.
FramePlan plan_frames(std::vector<std::string> images, const SynthesisRequest& request,
                      const std::atomic<bool>* running = nullptr);

}  // namespace qc
