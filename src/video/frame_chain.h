// The processors a frame passes through on its way to the encoder: the
// stabilizer, then the deflicker, each present or not. With centred
// smoothing a processor holds frames back until it has seen the frames after
// them, so a frame put in may come out several pushes later; the chain keeps
// each image's number with its frame so that whatever comes out, or fails,
// is reported as that image's.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "video/deflicker.h"
#include "video/stabilizer.h"
#include "video/worker_pool.h"

namespace qc {

struct ChainSettings {
  bool stabilize = false;
  double crop_ratio = 0.05;
  int smoothing_radius = 30;
  bool deflicker = false;
  int deflicker_window = 15;
  Smoothing smoothing = Smoothing::trailing;
  CameraPath camera_path = CameraPath::smoothed;
  // Threads for the work that does not depend on the smoothing: the
  // stabilizer's grey, corners and flow against the frame before, the warps,
  // the deflicker's conversions and measures. One frame per thread, at most
  // threads + 2 frames in that work at once. 1 does it all on the caller's
  // thread; the frames that come out are the same either way. A fixed camera
  // always works on the caller's thread.
  int threads = 1;
  // Fixed camera: called when image number `image` became the new reference.
  std::function<void(int image, const ReferenceRenewal&)> on_new_reference = nullptr;
  // Fixed camera: image number `image`, a daylight frame, fit a reference by
  // its corners but not by its picture; it kept the last good alignment.
  std::function<void(int image)> on_unsure_match = nullptr;
  // Called once, for the first image whose alignment needs a crop
  // (`needed`, a ratio) larger than crop_ratio by a pixel or more: black
  // edges show from there on.
  std::function<void(int image, double needed)> on_uncovered_edge = nullptr;
};

// More images than this left out in a row mark a gap in the shooting: the
// scene after it is not the one the processors have been following.
inline constexpr int kGapSkips = 10;

// One image's frame leaving the chain, in the order the images went in.
struct ChainOutput {
  // The number the image was pushed with.
  int image = 0;
  // Empty when the frame was lost.
  cv::Mat frame;
  // Why the frame was lost; empty when it came through.
  std::string failure;
};

using ChainSink = std::function<void(ChainOutput&&)>;

class FrameChain {
 public:
  explicit FrameChain(const ChainSettings& settings);

  // Puts in the frame of image number `image`. Every frame that comes out
  // meanwhile, this one or earlier ones, and every frame lost on the way
  // (this one, when a processor refuses it), goes to `sink`, in order. With
  // trailing smoothing this frame comes out before push returns.
  void push(cv::Mat frame, int image, const ChainSink& sink);

  // Hands every held frame to `sink`, each smoothed over a window cut short
  // as at the end of the sequence.
  void flush(const ChainSink& sink);

  // Flushes, then starts again with fresh processors: after a gap in the
  // shooting the scene is not the one the processors have been following.
  // A fixed camera's stabilizer stays: its reference holds across gaps.
  void renew(const ChainSink& sink);

  // Frames put in that have not come out yet.
  std::size_t held() const;
  // Worker threads in use (0: all on the caller's thread).
  std::size_t threads() const { return pool_ ? pool_->size() : 0; }

 private:
  template <class Processor>
  struct Stage {
    std::optional<Processor> processor;
    // Image numbers of the frames the processor holds, oldest first.
    std::deque<int> images;
  };
  using Next = std::function<void(cv::Mat, int)>;

  template <class Processor>
  void feed(Stage<Processor>& stage, cv::Mat frame, int image, const ChainSink& sink, const Next& next);
  template <class Processor>
  void take_one(Stage<Processor>& stage, const ChainSink& sink, const Next& next);
  template <class Processor>
  void drain(Stage<Processor>& stage, const ChainSink& sink, const Next& next);
  static Next into_sink(const ChainSink& sink);
  Next into_deflicker(const ChainSink& sink);
  void start_processors(bool keep_fixed_camera = false);
  void check_edges(int image);

  // With worker threads: a frame on its way between two serial steps.
  struct Work {
    cv::Mat frame;
    ProStabilizer::Analysis analysis;
    ProDeflicker::Measured measured;
  };
  struct InFlight {
    int image;
    std::future<Work> work;
  };
  void push_ahead(cv::Mat frame, int image, const ChainSink& sink);
  // Takes in every frame whose work is done, in order; then, while more than
  // `limit` frames are in work, waits for the one nearest the sink.
  void pump(const ChainSink& sink, std::size_t limit);
  bool step(const ChainSink& sink);
  void take_stabilized(const ChainSink& sink);
  void take_deflickered(const ChainSink& sink);
  std::size_t work_limit() const { return static_cast<std::size_t>(settings_.threads) + 2; }
  std::size_t in_flight() const { return to_stabilizer_.size() + to_deflicker_.size() + to_sink_.size(); }

  ChainSettings settings_;
  Stage<ProStabilizer> stabilizer_;
  Stage<ProDeflicker> deflicker_;
  bool edge_reported_ = false;

  // The grey of the last frame given to the workers, for the flow of the
  // next one.
  std::shared_future<cv::Mat> last_gray_;
  std::deque<InFlight> to_stabilizer_;
  std::deque<InFlight> to_deflicker_;
  std::deque<InFlight> to_sink_;
  // Last, so that its threads end before the processors they read go.
  std::unique_ptr<WorkerPool> pool_;
};

// A first pass over the frames that finds the smallest crop hiding every
// black edge the stabilizer will leave: the same stabilizer, renewed where
// the chain is, on copies reduced to at most kMaxSide pixels a side.
class CropFinder {
 public:
  static constexpr int kMaxSide = 640;
  explicit CropFinder(const ChainSettings& settings);

  // The frame as the chain would take it (full size, 8-bit RGB).
  void push(const cv::Mat& frame);
  // Where the chain is renewed.
  void renew();
  // The crop for the frames pushed so far, with a pixel to spare (and one of
  // the reduced frames), below 0.5; 0 when no frame moved.
  double crop_ratio();

 private:
  void take_all();

  ChainSettings settings_;
  std::optional<ProStabilizer> stabilizer_;
  cv::Size full_;
  double scale_ = 1.0;
  double needed_ = 0.0;
};

}  // namespace qc
