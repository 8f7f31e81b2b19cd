#include "video/frame_chain.h"

#include <exception>
#include <utility>

#include "video/failure_reason.h"

namespace qc {

FrameChain::FrameChain(const ChainSettings& settings) : settings_(settings) { start_processors(); }

void FrameChain::start_processors() {
  if (settings_.stabilize)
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
  next(std::move(out), image);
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
  feed(stabilizer_, std::move(frame), image, sink, into_deflicker(sink));
  if (stabilizer_.processor && stabilizer_.processor->renewal_count() != renewals &&
      settings_.on_new_reference)
    settings_.on_new_reference(image, stabilizer_.processor->last_renewal());
}

void FrameChain::flush(const ChainSink& sink) {
  // The stabilizer's last frames still pass through the deflicker's window.
  drain(stabilizer_, sink, into_deflicker(sink));
  drain(deflicker_, sink, into_sink(sink));
}

void FrameChain::renew(const ChainSink& sink) {
  flush(sink);
  start_processors();
}

std::size_t FrameChain::held() const { return stabilizer_.images.size() + deflicker_.images.size(); }

}  // namespace qc
