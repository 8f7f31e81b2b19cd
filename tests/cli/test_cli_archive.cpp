// A webcam's archive from the first command to the video, as a user runs
// it: the list from a template, the download with retries, images only and
// whole-path names, and a daylight time-lapse in capture-time order, its
// times taken from the names or from the server's file times.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <sstream>

#include "base/wall_time.h"
#include "cli/cli_process.h"
#include "support/ffmpeg.h"
#include "support/http_server.h"

namespace fs = std::filesystem;
using namespace qc::test;

namespace {

// The local wall time YYYYMMDD HHMM as a point in time: file times are
// read back in local time.
std::time_t local_time(const std::string& day, const std::string& hhmm) {
  return qc::local_moment(qc::make_wall_time({std::stoi(day.substr(0, 4)), std::stoi(day.substr(4, 2)),
                                              std::stoi(day.substr(6, 2)), std::stoi(hhmm.substr(0, 2)),
                                              std::stoi(hhmm.substr(2, 2)), 0}));
}

// A JPEG without EXIF, its hour written in.
std::string frame_jpeg(int hour) {
  cv::Mat img(48, 64, CV_8UC3);
  cv::randu(img, cv::Scalar::all(40), cv::Scalar::all(200));
  cv::putText(img, std::to_string(hour), {4, 36}, cv::FONT_HERSHEY_SIMPLEX, 1.0, {255, 255, 255}, 2);
  std::vector<uchar> bytes;
  cv::imencode(".jpg", img, bytes);
  return {bytes.begin(), bytes.end()};
}

// Two days of hourly frames at /cam/YYYYMMDD/HHMM.jpg. Both 09:00 slots are
// busy once (503, Retry-After: 1); 2026-12-14 12:00 is an HTML page sent
// with status 200; every frame carries its capture time as Last-Modified.
TEST(CliArchive, TemplateDownloadAndDaylightTimeLapseFromNamesOrFileTimes) {
  std::atomic<int> busy_left{2};
  HttpServer server;
  server.route(R"(/cam/(\d{8})/(\d{4})\.jpg)", [&busy_left](const HttpRequest& r) {
    const std::string& day = r.matches[0];
    const std::string& slot = r.matches[1];
    if (slot == "0900" && busy_left.fetch_sub(1) > 0) {
      HttpResponse busy = HttpResponse::with_status(503, "busy");
      busy.headers.push_back({"Retry-After", "1"});
      return busy;
    }
    if (day == "20261214" && slot == "1200")
      return HttpResponse::ok("<!DOCTYPE html><p>Image not available</p>", "text/html; charset=utf-8");
    HttpResponse frame = HttpResponse::ok(frame_jpeg(std::stoi(slot.substr(0, 2))));
    frame.headers.push_back({"Last-Modified", http_date(local_time(day, slot))});
    return frame;
  });

  TempDir dir;
  const ProcessResult list = run_cli({"urls", server.url("/cam/%Y%m%d/%H%M.jpg"), "--from",
                                      "2026-12-13 00:00", "--to", "2026-12-14 23:00", "--every", "1h"});
  ASSERT_EQ(list.status, 0) << list.err;
  const std::vector<std::string> urls = lines_of(list.out);
  ASSERT_EQ(urls.size(), 48u);
  EXPECT_EQ(urls.front(), server.url("/cam/20261213/0000.jpg"));
  EXPECT_EQ(urls.back(), server.url("/cam/20261214/2300.jpg"));
  {
    std::ofstream out(dir / "urls.txt");
    out << list.out;
  }

  const std::string saved = dir / "saved";
  const ProcessResult download = run_cli({"download", dir / "urls.txt", saved, "--retries", "2",
                                          "--images-only", "--name", "path", "--threads", "4"});
  // One URL failed for good: the page.
  EXPECT_EQ(download.status, 3) << download.err;
  EXPECT_NE(download.err.find("cam_20261214_1200.jpg - not an image: text/html"), std::string::npos)
      << download.err;
  EXPECT_EQ(server.hits("/cam/20261213/0900.jpg"), 2);
  EXPECT_EQ(server.hits("/cam/20261214/0900.jpg"), 2);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(saved)) names.insert(e.path().filename().string());
  ASSERT_EQ(names.size(), 47u);
  EXPECT_TRUE(names.count("cam_20261213_0000.jpg") && names.count("cam_20261214_2300.jpg"));
  EXPECT_FALSE(names.count("cam_20261214_1200.jpg"));

  // The file names say when, and so do the file times.
  for (const char* sources : {"exif,name", "exif,file"}) {
    SCOPED_TRACE(sources);
    const std::string out = dir / "day.mp4";
    const ProcessResult video = run_cli({"timelapse", saved, "-o", out, "--window", "08:00-18:00",
                                         "--time-from", sources, "--order", "time", "--fps", "10"});
    ASSERT_EQ(video.status, 0) << video.err;
    // 11 daylight hours on each day, less the page that was never saved.
    EXPECT_EQ(last_line(video.out),
              "Frames: 21 | Dropped by window: 26 | Failed: 0 | Length: 2.1 s | Saved to: " + out);
    EXPECT_EQ(decoded_frame_count(out), 21);
  }
}

}  // namespace
