#include "video/frame_plan.h"

#include <numeric>
#include <type_traits>
#include <utility>

namespace qc {

std::optional<FilterWindow> applied_window(const SynthesisRequest& request) {
  return request.window_asked ? request.window : std::nullopt;
}

FramePlan plan_frames(std::vector<std::string> images, const SynthesisRequest& request,
                      const std::atomic<bool>* running) {
  FramePlan plan;
  const std::size_t count = images.size();
  plan.capture_times = read_capture_times(images, request.time_from, running);
  plan.images = std::move(images);
  plan.source_index.resize(count);
  std::iota(plan.source_index.begin(), plan.source_index.end(), std::size_t{0});
  std::vector<std::optional<WallTime>> dated = dated_times(plan.capture_times);
  // Gaps over every image found, before any window or selection.
  std::vector<WallTime> all;
  all.reserve(count);
  for (const auto& t : dated)
    if (t) all.push_back(*t);
  plan.gaps = find_capture_gaps(std::move(all));

  if (request.order_by_time) {
    const std::vector<std::size_t> order = capture_time_order(dated);
    const auto reorder = [&order](auto& values) {
      std::remove_reference_t<decltype(values)> sorted;
      sorted.reserve(values.size());
      for (const std::size_t i : order) sorted.push_back(std::move(values[i]));
      values = std::move(sorted);
    };
    reorder(plan.images);
    reorder(plan.capture_times);
    reorder(dated);
    reorder(plan.source_index);
  }

  const std::optional<FilterWindow> window = applied_window(request);
  plan.plans.assign(count, ImagePlan::make_frame);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& t = plan.capture_times[i];
    if (window && t && !is_time_in_range(t->time_of_day, window->start, window->end))
      plan.plans[i] = ImagePlan::window_out;
  }
  if (request.per_day > 0) {
    // Chosen among the images the window keeps; an image without a date
    // belongs to no day and is never chosen.
    std::vector<std::optional<WallTime>> candidates = dated;
    for (std::size_t i = 0; i < count; ++i)
      if (plan.plans[i] != ImagePlan::make_frame) candidates[i].reset();
    const std::vector<bool> chosen = select_per_day(candidates, request.per_day, request.around);
    for (std::size_t i = 0; i < count; ++i)
      if (plan.plans[i] == ImagePlan::make_frame && !chosen[i]) plan.plans[i] = ImagePlan::selection_out;
  }
  return plan;
}

}  // namespace qc
