/*
 * Sends each frame through an optional stabilizer and then an optional deflicker, and hands every
 * finished frame or failure to the sink with its image number. Without a worker pool, feed and
 * take_one move frames through on the calling thread. With one, the grey conversion, flow
 * analysis, rendering and lightness measuring run on workers. The processors' push and take stay
 * on the calling thread, fed from three queues of in-flight work (to_stabilizer_, to_deflicker_,
 * to_sink_) that step empties front first and pump keeps bounded. CropFinder runs an uncropped
 * stabilizer over reduced frames to find the largest crop needed.
 */
#include "video/frame_chain.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <opencv2/imgproc.hpp>
#include <type_traits>
#include <utility>

#include "video/failure_reason.h"

namespace qc {

// A pool is made only with more than one thread, some processing to do, and no fixed-camera
// stabilizing; otherwise every frame goes through the synchronous path.
FrameChain::FrameChain(const ChainSettings& settings) : settings_(settings) {
  start_processors();
  const bool fixed = settings_.stabilize && settings_.camera_path == CameraPath::fixed;
  const bool any = settings_.stabilize || settings_.deflicker;
  if (settings_.threads > 1 && any && !fixed)
    pool_ = std::make_unique<WorkerPool>(static_cast<std::size_t>(settings_.threads));
}

// From renew (keep_fixed_camera true), an existing fixed-camera stabilizer is not replaced, so its
// state carries over; the deflicker is always started afresh when enabled.
void FrameChain::start_processors(bool keep_fixed_camera) {
  if (settings_.stabilize && !(keep_fixed_camera && settings_.camera_path == CameraPath::fixed))
    stabilizer_.processor.emplace(settings_.crop_ratio, settings_.smoothing_radius, settings_.smoothing,
                                  settings_.camera_path);
  if (settings_.deflicker) deflicker_.processor.emplace(settings_.deflicker_window, settings_.smoothing);
}

// A stage without a processor passes the frame straight on. A failed push is reported and its
// image number is not queued, so `images` stays one to one with the frames the processor holds.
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
  // Frames come out of a processor in push order, so the front image number belongs to the frame
  // take returns; it is popped first, so a failed take drops only that number.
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

// Once an uncovered edge has been reported, later frames are not checked.
void FrameChain::check_edges(int image) {
  if (edge_reported_ || !settings_.on_uncovered_edge) return;
  const double needed = stabilizer_.processor->crop_needed();
  const double crop = std::max(settings_.crop_ratio, 0.0);
  // A band under a pixel wide does not show.
  const cv::Size size = stabilizer_.processor->frame_size();
  // Example: needed 0.12, crop 0.10 on 1920x1080 gives 0.02 * 1920 = 38.4, which is reported;
  // needed 0.1004 gives 0.768, which is not.
  if ((needed - crop) * std::max(size.width, size.height) < 1.0) return;
  edge_reported_ = true;
  settings_.on_uncovered_edge(image, needed);
}

template <class Processor>
void FrameChain::drain(Stage<Processor>& stage, const ChainSink& sink, const Next& next) {
  while (stage.processor && stage.processor->held() > 0) take_one(stage, sink, next);
}

// The lambda keeps a reference to `sink`, so it must not outlive the sink passed to push or flush.
FrameChain::Next FrameChain::into_sink(const ChainSink& sink) {
  return [&sink](cv::Mat frame, int image) { sink({image, std::move(frame), {}}); };
}

FrameChain::Next FrameChain::into_deflicker(const ChainSink& sink) {
  return [this, &sink](cv::Mat frame, int image) {
    feed(deflicker_, std::move(frame), image, sink, into_sink(sink));
  };
}

void FrameChain::push(cv::Mat frame, int image, const ChainSink& sink) {
  if (pool_) {
    push_ahead(std::move(frame), image, sink);
    return;
  }
  // Counts before and after feed show whether this frame made the stabilizer renew its reference
  // or match inaccurately.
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
  if (pool_) {
    // The held frames go to the workers as the frames pushed do, a few at
    // a time.
    const std::size_t limit = work_limit();
    // Waiting for all work first puts every finished frame into the processors before their held
    // frames are taken.
    pump(sink, 0);
    while (stabilizer_.processor && stabilizer_.processor->held() > 0) {
      take_stabilized(sink);
      pump(sink, limit);
    }
    // Every stabilized frame has now reached the deflicker before it is drained.
    pump(sink, 0);
    while (deflicker_.processor && deflicker_.processor->held() > 0) {
      take_deflickered(sink);
      pump(sink, limit);
    }
    pump(sink, 0);
    return;
  }
  // The stabilizer's last frames still pass through the deflicker's window.
  drain(stabilizer_, sink, into_deflicker(sink));
  drain(deflicker_, sink, into_sink(sink));
}

// Flushing first sends the held frames out through the old processors. The cleared grey keeps the
// next frame's flow from being measured against a frame from before the renewal.
void FrameChain::renew(const ChainSink& sink) {
  flush(sink);
  start_processors(true);
  last_gray_ = {};
}

// Counts frames held by either processor plus tasks still on the workers.
std::size_t FrameChain::held() const {
  return stabilizer_.images.size() + deflicker_.images.size() + in_flight();
}

void FrameChain::push_ahead(cv::Mat frame, int image, const ChainSink& sink) {
  if (stabilizer_.processor) {
    // The grey is handed on before the flow is measured, so that the next
    // frame's worker waits for this one's conversion only.
    auto gray = std::make_shared<std::promise<cv::Mat>>();
    // Each task waits on the previous frame's grey future. The first frame after construction or a
    // renewal gets an invalid one, so it is analysed with an empty previous grey.
    std::shared_future<cv::Mat> before = std::exchange(last_gray_, gray->get_future().share());
    to_stabilizer_.push_back({image, pool_->submit([frame = std::move(frame), before, gray]() {
                                Work w;
                                cv::Mat own;
                                try {
                                  own = ProStabilizer::grey_of(frame);
                                  gray->set_value(own);
                                } catch (...) {
                                  // Failing the promise keeps the next frame's worker from waiting
                                  // forever; the rethrow fails this frame's future, which step
                                  // reports.
                                  gray->set_exception(std::current_exception());
                                  throw;
                                }
                                cv::Mat prev;
                                try {
                                  if (before.valid()) prev = before.get();
                                } catch (...) {
                                  // Lost before the stabilizer: it measures against the frame it kept.
                                }
                                w.analysis = ProStabilizer::analyse(std::move(own), prev);
                                w.frame = frame;
                                return w;
                              })});
  } else {
    // Deflicker only: the worker measures, and step hands the result to push_measured in order.
    to_deflicker_.push_back({image, pool_->submit([frame = std::move(frame)]() {
                               Work w;
                               w.measured = ProDeflicker::measure(frame);
                               return w;
                             })});
  }
  pump(sink, work_limit());
}

// Empties everything already finished. While more than `limit` tasks remain, it blocks on the
// front task of the queue nearest the sink and tries again; a limit of 0 waits for all.
void FrameChain::pump(const ChainSink& sink, std::size_t limit) {
  for (;;) {
    while (step(sink)) {
    }
    if (in_flight() == 0 || in_flight() <= limit) return;
    // Only fronts are waited on, since step takes each queue strictly from its front.
    std::deque<InFlight>& nearest = !to_sink_.empty()        ? to_sink_
                                    : !to_deflicker_.empty() ? to_deflicker_
                                                             : to_stabilizer_;
    nearest.front().work.wait();
  }
}

// Handles at most one finished task per call, checking the sink queue first, then the deflicker,
// then the stabilizer. Returns false when no front is ready.
bool FrameChain::step(const ChainSink& sink) {
  const auto done = [](const std::deque<InFlight>& queue) {
    return !queue.empty() &&
           queue.front().work.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  if (done(to_sink_)) {
    InFlight f = std::move(to_sink_.front());
    to_sink_.pop_front();
    cv::Mat frame;
    try {
      // A failed render or measure on a worker loses this one frame only.
      frame = f.work.get().frame;
    } catch (...) {
      sink({f.image, {}, failure_reason(std::current_exception())});
      return true;
    }
    sink({f.image, std::move(frame), {}});
    return true;
  }
  if (done(to_deflicker_)) {
    InFlight f = std::move(to_deflicker_.front());
    to_deflicker_.pop_front();
    try {
      // A failed push_measured is reported, and the image is not queued, as in feed.
      deflicker_.processor->push_measured(std::move(f.work.get().measured));
    } catch (...) {
      sink({f.image, {}, failure_reason(std::current_exception())});
      return true;
    }
    deflicker_.images.push_back(f.image);
    while (deflicker_.processor->ready()) take_deflickered(sink);
    return true;
  }
  if (done(to_stabilizer_)) {
    InFlight f = std::move(to_stabilizer_.front());
    to_stabilizer_.pop_front();
    const int renewals = stabilizer_.processor->renewal_count();
    try {
      Work w = f.work.get();
      stabilizer_.processor->push_measured(std::move(w.frame), std::move(w.analysis));
    } catch (...) {
      sink({f.image, {}, failure_reason(std::current_exception())});
      return true;
    }
    stabilizer_.images.push_back(f.image);
    if (stabilizer_.processor->renewal_count() != renewals && settings_.on_new_reference)
      settings_.on_new_reference(f.image, stabilizer_.processor->last_renewal());
    while (stabilizer_.processor->ready()) take_stabilized(sink);
    return true;
  }
  return false;
}

// take_deferred runs here in frame order, and only the render goes to a worker.
void FrameChain::take_stabilized(const ChainSink& sink) {
  const int image = stabilizer_.images.front();
  stabilizer_.images.pop_front();
  ProStabilizer::Deferred deferred;
  try {
    deferred = stabilizer_.processor->take_deferred();
  } catch (...) {
    sink({image, {}, failure_reason(std::current_exception())});
    return;
  }
  check_edges(image);
  // Tasks use this pointer to the stabilizer; the full pump at the end of flush, which renew runs
  // first, finishes them before start_processors can replace it.
  const ProStabilizer* stabilizer = &*stabilizer_.processor;
  // When deflickering, the worker measures the rendered frame and drops its RGB, because
  // push_measured uses the Lab it produces; the task then joins to_deflicker_.
  const bool measure = deflicker_.processor.has_value();
  std::future<Work> work = pool_->submit([stabilizer, measure, deferred = std::move(deferred)]() {
    Work w;
    w.frame = stabilizer->render(deferred);
    if (measure) {
      w.measured = ProDeflicker::measure(w.frame);
      w.frame.release();
    }
    return w;
  });
  (measure ? to_deflicker_ : to_sink_).push_back({image, std::move(work)});
}

void FrameChain::take_deflickered(const ChainSink& sink) {
  const int image = deflicker_.images.front();
  deflicker_.images.pop_front();
  ProDeflicker::Deferred deferred;
  try {
    deferred = deflicker_.processor->take_deferred();
  } catch (...) {
    sink({image, {}, failure_reason(std::current_exception())});
    return;
  }
  // The lambda is mutable because render maps the Deferred's Lab in place.
  to_sink_.push_back({image, pool_->submit([deferred = std::move(deferred)]() mutable {
                        Work w;
                        w.frame = ProDeflicker::render(deferred);
                        return w;
                      })});
}

CropFinder::CropFinder(const ChainSettings& settings) : settings_(settings) {
  // A crop ratio of 0 makes crop_needed measure the full uncropped need.
  stabilizer_.emplace(0.0, settings_.smoothing_radius, settings_.smoothing, settings_.camera_path);
}

void CropFinder::push(const cv::Mat& frame) {
  // The first frame fixes the full size and the scale (kMaxSide over the longer side, at most 1),
  // and later frames are reduced by that same scale.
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
  // Only the largest need over every frame taken is kept.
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
  // As in FrameChain::renew, a fixed camera keeps its stabilizer across gaps.
  if (settings_.camera_path != CameraPath::fixed)
    stabilizer_.emplace(0.0, settings_.smoothing_radius, settings_.smoothing, settings_.camera_path);
}

double CropFinder::crop_ratio() {
  take_all();
  // Nothing pushed, or no crop needed, gives 0.
  if (needed_ <= 0.0 || full_.empty()) return 0.0;
  // A reduced pixel spans 1/scale full pixels. Example: at 3840x2160 with scale 0.25, spare = (1 +
  // 4) / 2160 ≈ 0.0023, so a need of 0.05 gives about 0.0523; the result never exceeds 0.49.
  const double spare = (1.0 + 1.0 / scale_) / std::min(full_.width, full_.height);
  return std::min(needed_ + spare, 0.49);
}

}  // namespace qc
