// Runs a synthesis job headless: posted closures wait in a queue that the
// test drains (or run as they are posted), and everything they show is
// recorded as one list of events in the order the window would see them.
#pragma once

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <functional>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "app/state/settings.h"
#include "app/state/ui_bridge.h"
#include "video/synthesis_job.h"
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
  // "info <title>|<message>", "error <title>|<message>", "reset".
  std::vector<std::string> events;

  void run() {
    state.is_vid_running = true;
    state.vid_worker_active = true;
    SynthesisJob job(settings, state, ui, view());
    job.run_video_synthesis();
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
    v.reset_vid_button = [this] {
      events.push_back("reset");
      // The worker's own mark is cleared only after this was posted.
      if (run_posts_at_once) {
        EXPECT_TRUE(state.vid_worker_active.load());
      }
      EXPECT_FALSE(state.is_vid_running.load());
    };
    v.show_info = [this](const std::string& t, const std::string& m) {
      events.push_back("info " + t + "|" + m);
    };
    v.show_error = [this](const std::string& t, const std::string& m) {
      events.push_back("error " + t + "|" + m);
    };
    return v;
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

}  // namespace qc::test
