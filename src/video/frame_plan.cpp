/*
 * Turns the list of input images into a plan that aligns several vectors by index: frame ids,
 * capture times, source file indices and one decision per image. plan_frames reads the capture
 * times and finds gaps across all dated images. It then optionally sorts by capture moment and
 * applies the time-of-day window, followed either by per-day bright selection or by skipping the
 * leading dark images. missing_times reports when most images lack the times the request needs.
 * leave_out_by_hand runs on the finished plan and marks the images the user listed, but only among
 * those still set to make a frame.
 */
#include "video/frame_plan.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "video/sources/frame_source.h"

namespace qc {

std::optional<FilterWindow> applied_window(const SynthesisRequest& request) {
  // Without window_asked the window is ignored, even when it holds a value.
  return request.window_asked ? request.window : std::nullopt;
}

namespace {

// An image with no time counts as none, and a time without a date counts as exif_undated whatever
// its source. Only dated times are counted by their source.
TimeSourceCounts count_sources(const std::vector<std::optional<CaptureTime>>& times) {
  TimeSourceCounts counts;
  for (const auto& t : times) {
    if (!t) {
      counts.none += 1;
    } else if (!t->when) {
      counts.exif_undated += 1;
    } else {
      switch (t->source) {
        case TimeSource::exif:
          counts.exif += 1;
          break;
        case TimeSource::name:
          counts.name += 1;
          break;
        case TimeSource::file:
          counts.file += 1;
          break;
      }
    }
  }
  return counts;
}

bool asks(const std::vector<TimeSource>& sources, TimeSource s) {
  return std::find(sources.begin(), sources.end(), s) != sources.end();
}

// When the request needs times that most images lack: how many lack them
// and what to ask instead.
std::optional<MissingTimes> missing_times(const FramePlan& plan, const SynthesisRequest& request) {
  // Per-day selection and time ordering need a date. The window needs only the time of day, so an
  // undated time is enough when the window alone applies.
  const bool needs_date = request.per_day > 0 || request.order_by_time;
  if (!needs_date && !applied_window(request)) return std::nullopt;
  std::size_t lacking = 0;
  std::size_t named = 0;  // of those, how many name a time in their path
  for (std::size_t i = 0; i < plan.images.size(); ++i) {
    const auto& t = plan.capture_times[i];
    if (t && (t->when || !needs_date)) continue;
    lacking += 1;
    if (capture_time_from_path(parse_frame_id(plan.images[i]).path)) named += 1;
  }
  // Reported only when more than half lack times: with 10 images, 5 lacking gives 10 <= 10 and
  // nothing is reported, while 6 lacking is reported.
  if (lacking == 0 || 2 * lacking <= plan.images.size()) return std::nullopt;
  MissingTimes missing{lacking, plan.images.size(), {}};
  std::vector<TimeSource> sources = request.time_from;
  if (!asks(sources, TimeSource::name)) sources.push_back(TimeSource::name);
  // Names that hold times for most of them need no file dates, which are
  // often only the moment of a copy.
  if (!asks(request.time_from, TimeSource::name) && 2 * named > lacking) {
    missing.try_sources = sources;
  } else if (!asks(sources, TimeSource::file)) {
    sources.push_back(TimeSource::file);
    missing.try_sources = sources;
  }
  return missing;
}

}  // namespace

FramePlan plan_frames(std::vector<std::string> images, const SynthesisRequest& request,
                      const std::atomic<bool>* running, const PathBrightness& brightness) {
  FramePlan plan;
  FrameList frames = list_frames(images, FrameListing{request.every_seconds});
  // Every per-image vector in the plan has this many entries, one per listed frame id.
  const std::size_t count = frames.ids.size();
  plan.capture_times = read_capture_times(frames.ids, request.time_from, running);
  plan.images = std::move(frames.ids);
  plan.source_index = std::move(frames.file_index);
  plan.sources = count_sources(plan.capture_times);
  // Gaps over every image found, before any window or selection.
  std::vector<CaptureInstant> all;
  all.reserve(count);
  for (const auto& t : plan.capture_times)
    if (t && t->when) all.push_back({*t->when, *t->moment, t->moment_from_wall});
  // Gaps are found over every dated image, before any sorting, window or selection.
  plan.gaps = find_capture_gaps(std::move(all));

  if (request.order_by_time) {
    std::vector<std::optional<std::int64_t>> moments(count);
    for (std::size_t i = 0; i < count; ++i)
      if (plan.capture_times[i]) moments[i] = plan.capture_times[i]->moment;
    const std::vector<std::size_t> order = capture_time_order(moments);
    // The same permutation is applied to images, times and source indices, so index i keeps naming
    // one image in all three. The plans are assigned after this step and need no reordering.
    const auto reorder = [&order](auto& values) {
      std::remove_reference_t<decltype(values)> sorted;
      sorted.reserve(values.size());
      for (const std::size_t i : order) sorted.push_back(std::move(values[i]));
      values = std::move(sorted);
    };
    reorder(plan.images);
    reorder(plan.capture_times);
    reorder(plan.source_index);
  }
  plan.missing = missing_times(plan, request);

  const std::optional<FilterWindow> window = applied_window(request);
  plan.plans.assign(count, ImagePlan::make_frame);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& t = plan.capture_times[i];
    // An image without a time is never cut by the window.
    if (window && t && !is_time_in_range(t->time_of_day, window->start, window->end))
      plan.plans[i] = ImagePlan::window_out;
  }
  if (request.per_day > 0) {
    // Chosen among the images the window keeps; an image without a date
    // belongs to no day and is never chosen.
    std::vector<std::optional<WallTime>> candidates = dated_times(plan.capture_times);
    for (std::size_t i = 0; i < count; ++i)
      if (plan.plans[i] != ImagePlan::make_frame) candidates[i].reset();
    BrightnessTest test;
    // When no brightness function is given, the test is left empty.
    if (brightness) test = [&](std::size_t i) { return brightness(plan.images[i]); };
    const DayChoice choice =
        select_bright_per_day(candidates, request.per_day, request.around, test, running);
    for (std::size_t i = 0; i < count; ++i) {
      if (plan.plans[i] != ImagePlan::make_frame) continue;
      // Being dark takes precedence over not being chosen.
      if (choice.dark[i]) {
        plan.plans[i] = ImagePlan::dark_out;
      } else if (!choice.chosen[i]) {
        plan.plans[i] = ImagePlan::selection_out;
      }
    }
  } else if (brightness) {
    // Without per_day, only a leading run of dark images is cut: the loop ends at the first image
    // that is not dark, so dark, dark, bright, dark leaves out just the first two. Images already
    // cut by the window are passed over without ending the run, and a cleared running flag stops
    // the loop.
    for (std::size_t i = 0; i < count; ++i) {
      if (running && !running->load()) break;
      if (plan.plans[i] != ImagePlan::make_frame) continue;
      if (brightness(plan.images[i]) != Brightness::dark) break;
      plan.plans[i] = ImagePlan::dark_out;
    }
  }
  return plan;
}

namespace {

// When absolute() fails, the path is used as given. Lexical normalisation makes "a/./b" match
// "a/b" but does not resolve symbolic links.
std::string normal_path(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return (error ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

}  // namespace

HandLeftOut leave_out_by_hand(FramePlan& plan, const std::vector<std::string>& left_out) {
  HandLeftOut result;
  if (left_out.empty()) return result;
  std::unordered_set<std::string> listed;
  // Duplicate entries in the list collapse into one.
  for (const std::string& path : left_out) listed.insert(normal_path(path));
  std::unordered_set<std::string> matched;
  for (std::size_t i = 0; i < plan.images.size(); ++i) {
    // An image that is already left out is not counted as matched, so its path ends up in
    // not_frames.
    if (plan.plans[i] != ImagePlan::make_frame) continue;
    std::string path = normal_path(plan.images[i]);
    if (!listed.count(path)) continue;
    plan.plans[i] = ImagePlan::hand_out;
    result.frames += 1;
    matched.insert(std::move(path));
  }
  // not_frames counts the distinct listed paths that matched no image still making a frame: 3
  // listed with 2 matched gives 1. frames counts every image marked, even when several images
  // share one path.
  result.not_frames = listed.size() - matched.size();
  return result;
}

}  // namespace qc
