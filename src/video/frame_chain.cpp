#include "video/frame_chain.h"

#include <algorithm>
#include <exception>
#include <opencv2/imgproc.hpp>
#include <type_traits>
#include <utility>

#include "video/failure_reason.h"

namespace qc {

FrameChain::FrameChain(const ChainSettings& settings) : settings_(settings) { start_processors(); }

void FrameChain::start_processors(bool keep_fixed_camera) {
  if (settings_.stabilize && !(keep_fixed_camera && settings_.camera_path == CameraPath::fixed))
    stabilizer_.processor.emplace(settings_.crop_ratio, settings_.smoothing_radius, settings_.smoothing,
                                  settings_.camera_path);
  if (settings_.deflicker) deflicker_.processor.emplace(settings_.deflicker_window, settings_.smoothing);
}

template <class Processor>
void FrameChain::feed(Stage<Processor>& stage, cv::Mat frame, int image, const ChainSink& sink,
                      const Next& next) {
  if (!stage.processor) {
    next(std::move(frame), image);
    return;
  }
  try {
    stage.processor->push(std::move(frame));
  } catch (...) {
    sink({image, {}, failure_reason(std::current_exception())});
    return;
  }
  stage.images.push_back(image);
  while (stage.processor->ready()) take_one(stage, sink, next);
}

template <class Processor>
void FrameChain::take_one(Stage<Processor>& stage, const ChainSink& sink, const Next& next) {
  const int image = stage.images.front();
  stage.images.pop_front();
  cv::Mat out;
  try {
    out = stage.processor->take();
  } catch (...) {
    sink({image, {}, failure_reason(std::current_exception())});
    return;
  }
  if constexpr (std::is_same_v<Processor, ProStabilizer>) check_edges(image);
  next(std::move(out), image);
}

void FrameChain::check_edges(int image) {
  if (edge_reported_ || !settings_.on_uncovered_edge) return;
  const double needed = stabilizer_.processor->crop_needed();
  const double crop = std::max(settings_.crop_ratio, 0.0);
  // A band under a pixel wide does not show.
  const cv::Size size = stabilizer_.processor->frame_size();
  if ((needed - crop) * std::max(size.width, size.height) < 1.0) return;
  edge_reported_ = true;
  settings_.on_uncovered_edge(image, needed);
}

template <class Processor>
void FrameChain::drain(Stage<Processor>& stage, const ChainSink& sink, const Next& next) {
  while (stage.processor && stage.processor->held() > 0) take_one(stage, sink, next);
}

FrameChain::Next FrameChain::into_sink(const ChainSink& sink) {
  return [&sink](cv::Mat frame, int image) { sink({image, std::move(frame), {}}); };
}

FrameChain::Next FrameChain::into_deflicker(const ChainSink& sink) {
  return [this, &sink](cv::Mat frame, int image) {
    feed(deflicker_, std::move(frame), image, sink, into_sink(sink));
  };
}

void FrameChain::push(cv::Mat frame, int image, const ChainSink& sink) {
  const int renewals = stabilizer_.processor ? stabilizer_.processor->renewal_count() : 0;
  const int unsure = stabilizer_.processor ? stabilizer_.processor->inaccurate_count() : 0;
  feed(stabilizer_, std::move(frame), image, sink, into_deflicker(sink));
  if (stabilizer_.processor && stabilizer_.processor->renewal_count() != renewals &&
      settings_.on_new_reference)
    settings_.on_new_reference(image, stabilizer_.processor->last_renewal());
  if (stabilizer_.processor && stabilizer_.processor->inaccurate_count() != unsure &&
      settings_.on_unsure_match)
    settings_.on_unsure_match(image);
}

void FrameChain::flush(const ChainSink& sink) {
  // The stabilizer's last frames still pass through the deflicker's window.
  drain(stabilizer_, sink, into_deflicker(sink));
  drain(deflicker_, sink, into_sink(sink));
}

void FrameChain::renew(const ChainSink& sink) {
  flush(sink);
  start_processors(true);
}

std::size_t FrameChain::held() const { return stabilizer_.images.size() + deflicker_.images.size(); }

CropFinder::CropFinder(const ChainSettings& settings) : settings_(settings) {
  stabilizer_.emplace(0.0, settings_.smoothing_radius, settings_.smoothing, settings_.camera_path);
}

void CropFinder::push(const cv::Mat& frame) {
  if (full_.empty()) {
    full_ = frame.size();
    scale_ = std::min(1.0, static_cast<double>(kMaxSide) / std::max(full_.width, full_.height));
  }
  cv::Mat reduced = frame;
  if (scale_ < 1.0)
    cv::resize(frame, reduced,
               cv::Size(std::max(1, cvRound(frame.cols * scale_)), std::max(1, cvRound(frame.rows * scale_))),
               0.0, 0.0, cv::INTER_AREA);
  stabilizer_->push(std::move(reduced));
  while (stabilizer_->ready()) {
    stabilizer_->take();
    needed_ = std::max(needed_, stabilizer_->crop_needed());
  }
}

void CropFinder::take_all() {
  while (stabilizer_->held() > 0) {
    stabilizer_->take();
    needed_ = std::max(needed_, stabilizer_->crop_needed());
  }
}

void CropFinder::renew() {
  take_all();
  if (settings_.camera_path != CameraPath::fixed)
    stabilizer_.emplace(0.0, settings_.smoothing_radius, settings_.smoothing, settings_.camera_path);
}

double CropFinder::crop_ratio() {
  take_all();
  if (needed_ <= 0.0 || full_.empty()) return 0.0;
  const double spare = (1.0 + 1.0 / scale_) / std::min(full_.width, full_.height);
  return std::min(needed_ + spare, 0.49);
}

}  // namespace qc
