/*
 * Works out a synthesis preview in stages: each folder's listing problem, then one path-sorted
 * list of the scan's images that remembers each image's folder, then plan_frames on that list,
 * whose per-image plans and capture times are tallied per folder and overall, and last two small
 * decoded pictures of the first and last kept frame. The optional running flag is checked after
 * the scan, after planning and between the two pictures. A cleared flag returns the partial
 * preview marked cancelled.
 */
#include "video/synthesis_preview.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "video/frame_plan.h"
#include "video/image_scan.h"
#include "video/sources/frame_source.h"

namespace qc {
namespace {

// A null flag means the caller cannot cancel, so it never counts as stopped.
bool stopped(const std::atomic<bool>* running) { return running != nullptr && !running->load(); }

// Two absent windows match, an absent and a present one do not, and two present ones match on
// start and end alone.
bool same_window(const std::optional<FilterWindow>& a, const std::optional<FilterWindow>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->start == b->start && a->end == b->end;
}

}  // namespace

cv::Mat picture_of(const std::string& path, PictureBox box) {
  try {
    const ImageSize size = frame_size(path);
    // The smaller box-to-image ratio is capped at 1, so a picture is never enlarged; a 4000x3000
    // image in the default 96x64 box gets min(0.024, 0.0213, 1) = 0.0213 and so 85x64.
    const double scale = std::min(
        {static_cast<double>(box.width) / size.width, static_cast<double>(box.height) / size.height, 1.0});
    // max(1, …) keeps a very thin image from rounding a side down to zero pixels.
    const int width = std::max(1, static_cast<int>(std::lround(size.width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(size.height * scale)));
    const cv::Mat rgb = decode_frame(path, ImageSize{width, height}).rgb;
    cv::Mat small;
    // Whatever size decode_frame returns, this resize brings it to exactly width x height.
    cv::resize(rgb, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    return small;
  } catch (const std::exception&) {
    return {};
  }
}

// fps, length_seconds, speedup, left_out and the output and encoder fields are not compared, so
// requests differing only in those give true.
bool same_plan_inputs(const SynthesisRequest& a, const SynthesisRequest& b) {
  return a.folders == b.folders && a.recursive == b.recursive && a.window_asked == b.window_asked &&
         same_window(a.window, b.window) && a.time_from == b.time_from &&
         a.order_by_time == b.order_by_time && a.per_day == b.per_day && a.around == b.around &&
         a.min_brightness == b.min_brightness && a.every_seconds == b.every_seconds;
}

// A zero or negative fps gives 0 instead of a division; 1140 frames at 30 fps give 38 seconds.
double video_seconds_of(std::size_t frames, int fps) {
  return fps > 0 ? static_cast<double>(frames) / fps : 0.0;
}

SynthesisPreview preview_synthesis(const SynthesisRequest& request, PictureBox box,
                                   const std::atomic<bool>* running) {
  SynthesisPreview preview;
  // A window that was asked for but whose texts did not parse leaves request.window empty.
  preview.window_unreadable = request.window_asked && !request.window;
  preview.brightness_cut = request.min_brightness.has_value();
  preview.folders.resize(request.folders.size());
  for (std::size_t f = 0; f < request.folders.size(); ++f) {
    preview.folders[f].folder = request.folders[f];
    if (auto problem = source_folder_problem(request.folders[f])) preview.folders[f].problem = *problem;
  }

  // The scan lists each folder's images one after the other; the job's
  // order is that of the sorted paths.
  FolderScan scan = scan_source_folders(request.folders, request.recursive);
  // Each path is paired with its folder's index, so after the sort every image's folder is still
  // known; pairs order by path first, by folder index only for equal paths.
  std::vector<std::pair<std::string, std::size_t>> found;
  found.reserve(scan.images.size());
  std::size_t next = 0;
  // The scan's images are consecutive per folder, so next walks them while k counts each folder's
  // share; this indexes preview.folders by f and so relies on per_folder having no more entries
  // than request.folders.
  for (std::size_t f = 0; f < scan.per_folder.size(); ++f) {
    preview.folders[f].images = scan.per_folder[f];
    for (std::size_t k = 0; k < scan.per_folder[f]; ++k)
      found.emplace_back(std::move(scan.images[next++]), f);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> images;
  images.reserve(found.size());
  for (auto& entry : found) images.push_back(std::move(entry.first));
  // Here total is the file count; it becomes the plan's frame count below, which recordings can
  // make larger.
  preview.total = images.size();
  preview.too_deep = static_cast<std::size_t>(scan.too_deep);
  if (stopped(running)) {
    preview.cancelled = true;
    return preview;
  }

  // Counted on the sorted paths before they are moved into plan_frames.
  SourceCounts kinds = count_sources(images, 0);
  const FramePlan plan = plan_frames(std::move(images), request, running);
  preview.total = plan.images.size();
  kinds.frames = plan.images.size();
  if (has_other_kinds(kinds)) preview.kinds = kinds;
  if (stopped(running)) {
    preview.cancelled = true;
    return preview;
  }
  auto frames = std::make_shared<std::vector<PlannedFrame>>();
  std::optional<std::size_t> first_kept;
  std::optional<std::size_t> last_kept;
  for (std::size_t i = 0; i < plan.images.size(); ++i) {
    // source_index maps a planned frame back to its place in the sorted list, whose pair gives the
    // folder, so every frame of one recording counts toward that recording's folder.
    FolderPreview& folder = preview.folders[found[plan.source_index[i]].second];
    const auto& taken = plan.capture_times[i];
    // A capture time without a date counts as undated, like none at all.
    if (taken && taken->when) {
      const WallTime when = *taken->when;
      folder.first = folder.first ? std::min(*folder.first, when) : when;
      folder.last = folder.last ? std::max(*folder.last, when) : when;
    } else {
      folder.undated += 1;
    }
    switch (plan.plans[i]) {
      case ImagePlan::make_frame:
        preview.kept += 1;
        frames->push_back({plan.images[i], taken ? taken->when : std::nullopt});
        // first_kept and last_kept are indices in the plan's order, so the pictures show the
        // video's first and last frames.
        if (!first_kept) first_kept = i;
        last_kept = i;
        if (taken && taken->when) {
          preview.kept_dated += 1;
          // value_or seeds the minimum and maximum with the first dated frame's own time.
          preview.kept_first_time = std::min(preview.kept_first_time.value_or(*taken->when), *taken->when);
          preview.kept_last_time = std::max(preview.kept_last_time.value_or(*taken->when), *taken->when);
        }
        break;
      case ImagePlan::window_out:
        preview.window_out += 1;
        break;
      case ImagePlan::selection_out:
        preview.selection_out += 1;
        break;
      case ImagePlan::dark_out:    // not planned without a brightness test
      case ImagePlan::hand_out:    // not planned here: the browser shows them
      case ImagePlan::repeat_out:  // found by the job alone, from the pixels
        break;
    }
  }
  preview.frames = std::move(frames);
  preview.sources = plan.sources;
  preview.missing = plan.missing;
  // Only request.fps is used here; a length_seconds or speedup in the request does not change this
  // figure.
  preview.video_seconds = video_seconds_of(preview.kept, request.fps);

  // With no kept frame both pictures keep an empty path.
  if (first_kept) {
    preview.first_frame.path = plan.images[*first_kept];
    preview.first_frame.rgb = picture_of(preview.first_frame.path, box);
    // Checked between the two decodes so a cancel does not wait for the second picture.
    if (stopped(running)) {
      preview.cancelled = true;
      return preview;
    }
    preview.last_frame.path = plan.images[*last_kept];
    preview.last_frame.rgb = picture_of(preview.last_frame.path, box);
  }
  return preview;
}

}  // namespace qc
