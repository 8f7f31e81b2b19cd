// The figures of a synthesis job's end, made from its result in the
// language of the moment, for the log line, the completion box and the
// command line's summary.
#pragma once

#include <string>

#include "video/frame_plan.h"
#include "video/synthesis_request.h"
#include "video/video_state.h"

namespace qc {

// Frames written, images dropped by the time window, images failed, and the
// video's length in seconds; then the images left out by the per-day
// selection and as too dark when those were on, the gaps when any, and why
// the music was not merged, when its merge failed.
std::string synthesis_figures(const SynthesisResult& result);
// How many images each asked source gave a time and how many have none
// ("Capture times: EXIF 12, file name 700, none 8").
std::string time_sources_line(const TimeSourceCounts& counts, const std::vector<TimeSource>& asked);
// That most images lack the times the request needs, and what to try
// ("720 images have no EXIF time; try --time-from exif,name,file").
std::string missing_times_line(const MissingTimes& missing, const SynthesisRequest& request);

// The files by kind and the frames they give ("Images: 812 JPEG, 120 RAW
// (118 from previews), 3 recordings → 1,140 frames"); the previews only
// when `previews_known` (after the frames were decoded).
std::string sources_line(const SourceCounts& counts, bool previews_known = true);

// The figures and where the video went, for the command line.
std::string synthesis_summary(const SynthesisResult& result);

}  // namespace qc
