/*
 * Tests FrameChain, which passes numbered frames through an optional stabilizer and deflicker and
 * hands each result to a ChainSink callback as a ChainOutput carrying the image number, the frame
 * and a failure text. In trailing smoothing every push yields its output at once. In centred
 * smoothing the chain holds a bounded number of frames and releases them on later pushes, on renew
 * or on flush. The tests check that each frame comes out once and in push order, that refused
 * frames are reported at once, that renew resets the chain, and that worker threads give the same
 * pixels as the serial chain. A last test checks that large freed OpenCV buffers are pooled and
 * reused for the next buffer of the same size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "video/deflicker.h"
#include "video/frame_buffers.h"
#include "video/frame_chain.h"
#include "video/stabilizer.h"
#include "video/textured_frames.h"

namespace qc {
namespace {

using test::textured_scene;
using test::view_of;

// Views are cut from a scene larger by this margin on every side, and the offsets below stay
// within ±7 px, so every view lies inside the scene.
constexpr int kMargin = 20;
const cv::Size kSize(160, 120);

// Views of one scene drifting right and getting brighter, so that both
// processors have something to do.
std::vector<cv::Mat> drifting_frames(int count, cv::Size size = kSize) {
  const cv::Mat scene = textured_scene(size.width + 2 * kMargin, size.height + 2 * kMargin, 21);
  std::vector<cv::Mat> frames;
  for (int k = 0; k < count; ++k) {
    // The x offset k % 15 - 7 runs from -7 to 7 and the y offset (k * 7) % 5 - 2 from -2 to 2. For
    // example, k = 3 gives (-4, -1).
    cv::Mat frame = view_of(scene, size, {k % 15 - 7, (k * 7) % 5 - 2}, kMargin);
    // Adds 0, 6, 12 or 18 to every channel as k mod 4 cycles, saturating at 255 for 8-bit data, so
    // the deflicker has brightness steps to even out.
    frame.convertTo(frame, -1, 1.0, k % 4 * 6.0);
    frames.push_back(frame);
  }
  return frames;
}

// Exact equality means the largest absolute pixel difference is zero. Size and type are compared
// first because cv::norm needs both to match.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The sink captures this, so a Collected must stay where it is while any sink from it is in use.
struct Collected {
  std::vector<ChainOutput> outputs;
  ChainSink sink() {
    return [this](ChainOutput&& out) { outputs.push_back(std::move(out)); };
  }
};

struct ChainCase {
  const char* name;
  bool stabilize;
  bool deflicker;
  Smoothing smoothing;
  // The bound for centred with both processors, 22, is the sum of the single-processor bounds, 15
  // and 7. Trailing holds nothing.
  std::size_t most_held;  // after each push
};

TEST(FrameChain, EveryFrameComesOutOnceInOrderAndTheHeldOnesAtTheFlush) {
  const std::vector<ChainCase> cases = {
      {"nothing", false, false, Smoothing::centred, 0},
      {"trailing, both", true, true, Smoothing::trailing, 0},
      {"centred stabilizer", true, false, Smoothing::centred, 15},
      {"centred deflicker", false, true, Smoothing::centred, 7},
      {"centred, both", true, true, Smoothing::centred, 22},
  };
  // Nine frames is fewer than the larger bounds, so in those cases the flush releases most of the
  // frames.
  for (const int count : {40, 9}) {
    const std::vector<cv::Mat> frames = drifting_frames(count);
    for (const auto& c : cases) {
      FrameChain chain({c.stabilize, 0.05, 30, c.deflicker, 15, c.smoothing});
      Collected got;
      const ChainSink sink = got.sink();
      for (int k = 0; k < count; ++k) {
        chain.push(frames[static_cast<std::size_t>(k)], k, sink);
        EXPECT_LE(chain.held(), c.most_held) << c.name;
        // Whatever was pushed is either already out or held: nothing is dropped or written twice.
        EXPECT_EQ(got.outputs.size() + chain.held(), static_cast<std::size_t>(k + 1)) << c.name;
      }
      chain.flush(sink);
      EXPECT_EQ(chain.held(), 0U) << c.name;
      ASSERT_EQ(got.outputs.size(), static_cast<std::size_t>(count)) << c.name;
      for (int k = 0; k < count; ++k) {
        const ChainOutput& out = got.outputs[static_cast<std::size_t>(k)];
        // The output at position k must carry image number k, which shows that held frames keep
        // their order.
        EXPECT_EQ(out.image, k) << c.name;
        EXPECT_TRUE(out.failure.empty()) << c.name << ": " << out.failure;
        EXPECT_EQ(out.frame.size(), kSize) << c.name;
      }
    }
  }
}

// Builds a stabilizer and a deflicker with the chain's own parameters and applies them in that
// order, stabilizer first, as the reference.
TEST(FrameChain, TrailingChainGivesWhatTheProcessorsGiveFrameByFrame) {
  const std::vector<cv::Mat> frames = drifting_frames(20);
  FrameChain chain({true, 0.05, 30, true, 15, Smoothing::trailing});
  ProStabilizer stabilizer(0.05, 30);
  ProDeflicker deflicker(15);
  Collected got;
  for (int k = 0; k < 20; ++k) {
    chain.push(frames[static_cast<std::size_t>(k)], k, got.sink());
    // In trailing mode each push must give exactly one output before the next push.
    ASSERT_EQ(got.outputs.size(), static_cast<std::size_t>(k + 1));
    EXPECT_TRUE(same_pixels(got.outputs.back().frame,
                            deflicker.process(stabilizer.process(frames[static_cast<std::size_t>(k)]))))
        << "frame " << k;
  }
}

// A frame that a processor refuses is reported at once under its own
// number; the frames held around it come out later under theirs.
TEST(FrameChain, RefusedFrameIsReportedAsItsOwnImage) {
  for (const Smoothing smoothing : {Smoothing::trailing, Smoothing::centred}) {
    const std::vector<cv::Mat> frames = drifting_frames(30);
    FrameChain chain({true, 0.05, 30, true, 15, smoothing});
    Collected got;
    for (int k = 0; k < 30; ++k) {
      // A single-channel frame at 12 is one that neither processor accepts.
      const cv::Mat frame =
          k == 12 ? cv::Mat(kSize, CV_8UC1, cv::Scalar(5)) : frames[static_cast<std::size_t>(k)];
      const std::size_t before = got.outputs.size();
      chain.push(frame, k, got.sink());
      if (k == 12) {
        // In centred mode too, the refusal comes out during its own push, ahead of the earlier
        // frames still held.
        ASSERT_EQ(got.outputs.size(), before + 1);
        EXPECT_EQ(got.outputs.back().image, 12);
        EXPECT_TRUE(got.outputs.back().frame.empty());
        EXPECT_NE(got.outputs.back().failure.find("8-bit RGB"), std::string::npos)
            << got.outputs.back().failure;
      }
    }
    chain.flush(got.sink());
    ASSERT_EQ(got.outputs.size(), 30U);
    std::vector<int> written;
    for (const auto& out : got.outputs)
      if (out.failure.empty()) written.push_back(out.image);
    EXPECT_EQ(written.size(), 29U);
    EXPECT_TRUE(std::is_sorted(written.begin(), written.end()));
    // The 29 written frames are in ascending order and exclude 12, so the refusal leaves no hole
    // in the order of the rest.
    EXPECT_EQ(std::count(written.begin(), written.end(), 12), 0);
  }
}

// After a renewal the chain starts as a new one: its first frame is only
// cropped, and only the frames pushed after it are averaged with it.
TEST(FrameChain, RenewalWritesTheHeldFramesAndStartsAfresh) {
  const std::vector<cv::Mat> frames = drifting_frames(30);
  const ChainSettings settings{true, 0.05, 30, true, 15, Smoothing::centred};
  FrameChain chain(settings);
  Collected got;
  for (int k = 0; k < 20; ++k) chain.push(frames[static_cast<std::size_t>(k)], k, got.sink());
  // Renewal releases every held frame at once: all 20 pushed so far are out.
  chain.renew(got.sink());
  EXPECT_EQ(chain.held(), 0U);
  ASSERT_EQ(got.outputs.size(), 20U);
  for (int k = 20; k < 30; ++k) chain.push(frames[static_cast<std::size_t>(k)], k, got.sink());
  chain.flush(got.sink());
  ASSERT_EQ(got.outputs.size(), 30U);

  // A new chain fed only frames 20 to 29 must match the renewed chain's last ten outputs pixel for
  // pixel, so nothing from before the renewal carries over.
  FrameChain fresh(settings);
  Collected expected;
  for (int k = 20; k < 30; ++k) fresh.push(frames[static_cast<std::size_t>(k)], k, expected.sink());
  fresh.flush(expected.sink());
  for (std::size_t k = 0; k < 10; ++k)
    EXPECT_TRUE(same_pixels(got.outputs[20 + k].frame, expected.outputs[k].frame)) << "frame " << 20 + k;
}

// With worker threads the chain gives the frames of the serial one, pixel
// for pixel and in the same order, through a refused frame and a renewal,
// holding at most threads + 2 frames more than the processors do.
TEST(FrameChain, WorkerThreadsGiveTheSerialFrames) {
  // Large enough for the stabilizer to find the motion between frames.
  const cv::Size size(320, 240);
  const std::vector<cv::Mat> frames = drifting_frames(40, size);
  const std::vector<ChainCase> cases = {
      {"trailing stabilizer", true, false, Smoothing::trailing, 0},
      {"trailing deflicker", false, true, Smoothing::trailing, 0},
      {"trailing, both", true, true, Smoothing::trailing, 0},
      {"centred stabilizer", true, false, Smoothing::centred, 15},
      {"centred deflicker", false, true, Smoothing::centred, 7},
      {"centred, both", true, true, Smoothing::centred, 22},
  };
  // Runs one case with the given thread count, returns every output and stores in most_held the
  // highest held count seen after any push.
  const auto run = [&](const ChainCase& c, int threads, std::size_t& most_held) {
    ChainSettings settings{c.stabilize, 0.05, 30, c.deflicker, 15, c.smoothing};
    settings.threads = threads;
    FrameChain chain(settings);
    // One thread means the serial chain, which reports zero workers.
    EXPECT_EQ(chain.threads(), threads > 1 ? static_cast<std::size_t>(threads) : 0U);
    Collected got;
    most_held = 0;
    for (int k = 0; k < 40; ++k) {
      // A frame no processor takes, and a gap in the shooting.
      const cv::Mat frame =
          k == 12 ? cv::Mat(size, CV_8UC1, cv::Scalar(5)) : frames[static_cast<std::size_t>(k)];
      // Renewal comes before frame 25 is pushed, so 25 is the first frame of the renewed chain.
      if (k == 25) chain.renew(got.sink());
      chain.push(frame, k, got.sink());
      most_held = std::max(most_held, chain.held());
    }
    chain.flush(got.sink());
    return got.outputs;
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t serial_held = 0;
    std::size_t threaded_held = 0;
    const std::vector<ChainOutput> serial = run(c, 1, serial_held);
    const std::vector<ChainOutput> threaded = run(c, 3, threaded_held);
    // The threaded chain may hold up to the processors' bound plus the three worker threads plus
    // two.
    EXPECT_LE(threaded_held, c.most_held + 3 + 2);
    // Separates written outputs, kept as pointers into the vector passed in, from the numbers of
    // failed images. The vectors serial and threaded outlive these pointers.
    const auto split = [](const std::vector<ChainOutput>& outputs) {
      std::vector<const ChainOutput*> written;
      std::vector<int> failed;
      for (const ChainOutput& out : outputs) {
        if (out.failure.empty())
          written.push_back(&out);
        else
          failed.push_back(out.image);
      }
      return std::pair{written, failed};
    };
    const auto [serial_written, serial_failed] = split(serial);
    const auto [threaded_written, threaded_failed] = split(threaded);
    EXPECT_EQ(threaded_failed, std::vector<int>{12});
    EXPECT_EQ(serial_failed, threaded_failed);
    ASSERT_EQ(serial_written.size(), 39U);
    ASSERT_EQ(threaded_written.size(), serial_written.size());
    for (std::size_t k = 0; k < serial_written.size(); ++k) {
      // Compares position by position, so the threaded chain must match both the order and the
      // pixels.
      EXPECT_EQ(threaded_written[k]->image, serial_written[k]->image);
      EXPECT_TRUE(same_pixels(threaded_written[k]->frame, serial_written[k]->frame))
          << "image " << serial_written[k]->image;
    }
  }
}

// A buffer over the heap's limit, freed, goes to the next image of its size;
// smaller ones are the C library's.
TEST(FrameBuffers, FreedFrameBufferServesTheNextOfItsSize) {
  // Enables pooling, then empties the pool so the byte counts below start from zero.
  pool_frame_buffers();
  release_frame_buffers();
  const uchar* first = nullptr;
  {
    // The corner detector's gradient products at 4K.
    cv::Mat products(2160, 3840, CV_32FC3, cv::Scalar(1));
    first = products.data;
  }
  // 3840 × 2160 pixels × 3 float channels × 4 bytes = 99,532,800 bytes, pooled once the Mat above
  // went out of scope.
  EXPECT_EQ(pooled_frame_bytes(), 3840U * 2160U * 12U);
  // An 8-bit three-channel image needs a quarter of those bytes, so it does not take the pooled
  // buffer and the pooled count stays the same.
  cv::Mat other(2160, 3840, CV_8UC3);  // smaller: the heap's
  EXPECT_NE(other.data, first);
  EXPECT_EQ(pooled_frame_bytes(), 3840U * 2160U * 12U);
  cv::Mat again(2160, 3840, CV_32FC3);
  // The same size of request gets the pooled pointer back. A step of exactly 3840 × 12 bytes shows
  // the rows have no padding, and the pool is then empty.
  EXPECT_EQ(again.data, first);
  EXPECT_EQ(again.step[0], 3840U * 12U);
  EXPECT_EQ(pooled_frame_bytes(), 0U);
  again.release();
  // Empties the pool again so later tests start with no pooled bytes.
  release_frame_buffers();
  EXPECT_EQ(pooled_frame_bytes(), 0U);
}

}  // namespace
}  // namespace qc
