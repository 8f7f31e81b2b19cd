// Runs a synthesis job headless: posted closures wait in a queue that the
// test drains (or run as they are posted), and everything they show is
// recorded as one list of events in the order the window would see them.
#pragma once

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <functional>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "base/catalogue.h"
#include "base/settings.h"
#include "base/ui_bridge.h"
#include "support/temp_dir.h"
#include "video/synthesis_job.h"
#include "video/video_settings.h"
#include "video/video_state.h"

namespace qc::test {

class JobHarness {
 public:
  JobHarness() {
    settings.vid_deflicker.set(false);
    settings.vid_fps.set(10);
  }

  Settings settings;
  VideoState state;
  // Posted closures run at once, on the job's thread, when set.
  bool run_posts_at_once = false;
  // Called as a status update is shown.
  std::function<void(int current, int total, int written)> on_status;

  UiBridge ui{
      [this](UiBridge::Closure c) { post(std::move(c)); },
      [this](const std::string& line) { events.push_back("log " + line.substr(11, line.size() - 12)); }};

  // "log <message>", "range <n>", "status <current>/<total>/<written>",
  // "finished <outcome>".
  std::vector<std::string> events;
  // The results handed over, in order.
  std::vector<SynthesisResult> results;

  // Changes the request after it was made from the settings, for the
  // options the settings do not hold.
  std::function<void(SynthesisRequest&)> adjust_request;
  // Starts a job over the settings and folders as the tab's Start does.
  bool start() {
    SynthesisRequest request = make_synthesis_request(settings, state.vid_source_folders.copy());
    if (adjust_request) adjust_request(request);
    return job.start(std::move(request));
  }

  // One whole job, awaited; its posts wait for drain() unless they run at once.
  void run() {
    EXPECT_TRUE(start());
    job.wait();
  }

  void drain() {
    std::vector<UiBridge::Closure> now;
    {
      std::lock_guard lock(mutex_);
      now.swap(queue_);
    }
    for (auto& c : now) c();
  }

  void run_and_drain() {
    run();
    drain();
  }

  std::vector<std::string> events_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }

  VideoView view() {
    VideoView v;
    v.set_progress_range = [this](int maximum) { events.push_back("range " + std::to_string(maximum)); };
    v.update_vid_status = [this](int current, int total, int written) {
      events.push_back("status " + std::to_string(current) + "/" + std::to_string(total) + "/" +
                       std::to_string(written));
      if (on_status) on_status(current, total, written);
    };
    v.finished = [this](const SynthesisResult& r) {
      events.push_back(std::string("finished ") + outcome_name(r.outcome));
      results.push_back(r);
      // The worker's own mark is cleared only after this was posted.
      if (run_posts_at_once) {
        EXPECT_TRUE(state.vid_worker_active.load());
      }
      EXPECT_FALSE(state.is_vid_running.load());
    };
    return v;
  }

  static const char* outcome_name(SynthesisResult::Outcome outcome) {
    switch (outcome) {
      case SynthesisResult::Outcome::completed:
        return "completed";
      case SynthesisResult::Outcome::stopped:
        return "stopped";
      case SynthesisResult::Outcome::failed:
        return "failed";
      case SynthesisResult::Outcome::no_images:
        return "no_images";
      case SynthesisResult::Outcome::no_frames:
        return "no_frames";
    }
    return "?";
  }

  // The one result of the run; fails the test when there is none.
  const SynthesisResult& result() const {
    static const SynthesisResult none;
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? none : results.back();
  }

 private:
  void post(UiBridge::Closure c) {
    if (run_posts_at_once) {
      c();
      return;
    }
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(c));
  }

  std::mutex mutex_;
  std::vector<UiBridge::Closure> queue_;

 public:
  // Last, so that it ends before everything its worker reaches.
  SynthesisJob job{state, ui, view()};
};

// A flat image of one grey level (JPEG or PNG by the file's extension).
inline void write_grey_image(const std::string& path, int level, int width = 64, int height = 48) {
  if (!cv::imwrite(path, cv::Mat(height, width, CV_8UC3, cv::Scalar(level, level, level))))
    throw std::runtime_error("cannot write " + path);
}

// Gives the image an EXIF DateTimeOriginal of `value` ("YYYY:MM:DD HH:MM:SS").
inline void set_capture_time(const std::string& path, const std::string& value) {
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData exif;
  exif["Exif.Photo.DateTimeOriginal"] = value;
  image->setExifData(exif);
  image->writeMetadata();
}

// A job test: English texts, a temporary folder and a harness.
class JobTest : public ::testing::Test {
 protected:
  void SetUp() override { set_current_lang("en"); }
  void TearDown() override { set_current_lang("zh"); }

  // A folder under the test's temporary directory, made on first use.
  std::string folder(const std::string& name) {
    const std::string path = dir / name;
    std::filesystem::create_directories(path);
    return path;
  }

  TempDir dir;
  JobHarness job;
};

}  // namespace qc::test
