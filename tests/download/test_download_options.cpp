// The download options against a loopback webcam archive laid out as many
// are (/cam/YYYYMMDD/HHMM.jpg): whole-path names, retries after a busy
// answer, pages that are no images, the server's file times, and URLs that
// share a file name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <mutex>

#include "download/download_settings.h"
#include "download/support/engine_harness.h"
#include "support/http_server.h"

namespace qc::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// 2026-12-13 and 14, UTC, at HH:MM.
std::time_t capture_time(const std::string& day, const std::string& hhmm) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = std::stoi(day.substr(6, 2));
  tm.tm_hour = std::stoi(hhmm.substr(0, 2));
  tm.tm_min = std::stoi(hhmm.substr(2, 2));
  return timegm(&tm);
}

std::string jpeg_body(const std::string& path) { return "\xFF\xD8\xFF\xE0 a frame of " + path; }

// The archive: two days, four slots each. 20261213/0810 is busy once
// (503, Retry-After: 1); 20261214/0820 is an HTML page with status 200;
// /busy/* is always busy for ten minutes. Requests are kept in order.
struct Archive {
  std::mutex mutex;
  std::vector<std::string> asked;
  int busy_left = 1;
  HttpServer server;

  Archive() {
    server.route("/cam/(\\d{8})/(\\d{4})\\.jpg", [this](const HttpRequest& r) {
      std::lock_guard lock(mutex);
      asked.push_back(r.path);
      if (r.path == "/cam/20261213/0810.jpg" && busy_left > 0) {
        --busy_left;
        HttpResponse busy = HttpResponse::with_status(503, "busy");
        busy.headers.push_back({"Retry-After", "1"});
        return busy;
      }
      if (r.path == "/cam/20261214/0820.jpg")
        return HttpResponse::ok("<!DOCTYPE html><p>Image not available</p>", "text/html; charset=utf-8");
      HttpResponse frame = HttpResponse::ok(jpeg_body(r.path));
      frame.headers.push_back({"Last-Modified", http_date(capture_time(r.matches[0], r.matches[1]))});
      return frame;
    });
    server.route("/busy/.*", [this](const HttpRequest& r) {
      std::lock_guard lock(mutex);
      asked.push_back(r.path);
      HttpResponse busy = HttpResponse::with_status(503, "busy");
      busy.headers.push_back({"Retry-After", "600"});
      return busy;
    });
  }

  std::vector<std::string> urls() {
    std::vector<std::string> list;
    for (const char* day : {"20261213", "20261214"}) {
      for (const char* slot : {"0800", "0810", "0820", "0830"})
        list.push_back(server.url(std::string("/cam/") + day + "/" + slot + ".jpg"));
    }
    return list;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex);
    return asked;
  }
};

TEST(DownloadOptions, ArchiveWithPathNamesRetriesImagesOnlyAndServerTimes) {
  Archive archive;
  EngineHarness h;
  h.settings.dl_thread_count.set(1);  // one thread: the retry must not hold it
  DownloadRequest request = make_download_request(h.settings, archive.urls());
  request.naming = FileNaming::path;
  request.retries = 2;
  request.images_only = true;
  ASSERT_TRUE(h.engine.start(std::move(request)));
  h.engine.wait();
  h.ui.drain();

  EXPECT_EQ(h.state.dl_success, 7);
  EXPECT_THAT(h.failed_links(),
              ElementsAre(archive.server.url("/cam/20261214/0820.jpg") +
                          " | not an image: text/html (expected JPEG, PNG, WebP, GIF, TIFF or HEIF)"));
  // The busy slot waited its second while the thread fetched the rest.
  const auto asked = archive.requests();
  ASSERT_EQ(asked.size(), 9u);
  EXPECT_EQ(asked[1], "/cam/20261213/0810.jpg");
  EXPECT_EQ(asked[2], "/cam/20261213/0820.jpg");
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/cam/20261213/0810.jpg"), 2);
  EXPECT_THAT(h.ui.logs(),
              ::testing::Contains("Will retry: cam_20261213_0810.jpg - Status 503 (in 1.0 s, retry 1 of 2)"));

  std::set<std::string> expected;
  for (const char* day : {"20261213", "20261214"}) {
    for (const char* slot : {"0800", "0810", "0820", "0830"}) {
      const std::string name = std::string("cam_") + day + "_" + slot + ".jpg";
      if (name == "cam_20261214_0820.jpg") continue;  // the page: no file
      expected.insert(name);
      SCOPED_TRACE(name);
      EXPECT_EQ(read_file(h.dir / name), jpeg_body(std::string("/cam/") + day + "/" + slot + ".jpg"));
      struct stat info {};
      ASSERT_EQ(::stat((h.dir / name).c_str(), &info), 0);
      EXPECT_EQ(info.st_mtime, capture_time(day, slot));
    }
  }
  EXPECT_EQ(h.dir.names(), expected);
}

// A server clock far ahead (year 9999) is no file time: the file keeps the
// time it was written, as watch names it.
TEST(DownloadOptions, AServerTimeFarAheadIsNotTheFilesTime) {
  HttpServer server;
  server.route("/future.jpg", [](const HttpRequest& r) {
    HttpResponse frame = HttpResponse::ok(jpeg_body(r.path));
    frame.headers.push_back({"Last-Modified", "Fri, 31 Dec 9999 23:59:59 GMT"});
    return frame;
  });
  EngineHarness h;
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(h.engine.start(make_download_request(h.settings, {server.url("/future.jpg")})));
  h.engine.wait();
  h.ui.drain();
  ASSERT_EQ(h.state.dl_success, 1);
  struct stat info {};
  ASSERT_EQ(::stat((h.dir / "future.jpg").c_str(), &info), 0);
  EXPECT_GE(info.st_mtime, before);
  EXPECT_LE(info.st_mtime, std::time(nullptr) + 1);
}

// By the last segment, both days' slots have one name: the second day is
// reported as such, still counted among the skips.
TEST(DownloadOptions, UrlsSharingANameAreReported) {
  Archive archive;
  archive.busy_left = 0;
  EngineHarness h;
  DownloadRequest request = make_download_request(h.settings, archive.urls());
  request.name_clash_hint = "try --name path";
  // Twice the same URL is no clash: the second is an ordinary skip.
  request.urls.push_back(request.urls.front());
  ASSERT_TRUE(h.engine.start(std::move(request)));
  h.engine.wait();
  h.ui.drain();
  EXPECT_EQ(h.state.dl_success, 4);
  EXPECT_EQ(h.state.dl_skip, 5);
  ASSERT_EQ(h.ui.results().size(), 1u);
  EXPECT_EQ(h.ui.results()[0].name_clashes, 4);
  EXPECT_THAT(h.ui.logs(),
              ::testing::Contains("4 URLs share a file name with an earlier URL: nothing was saved for them; "
                                  "try --name path"));
  EXPECT_EQ(archive.requests().size(), 4u);
}

// A URL waiting ten minutes for its retry: the other URLs go on, a stop
// ends the wait at once, and the URL counts as interrupted, not failed:
// Retry Failed and Export leave it to the next run.
TEST(DownloadOptions, AStopEndsARetryWaitAtOnce) {
  Archive archive;
  archive.busy_left = 0;
  EngineHarness h;
  DownloadRequest request = make_download_request(
      h.settings, {archive.server.url("/busy/b.jpg"), archive.server.url("/cam/20261213/0800.jpg")});
  request.retries = 3;
  ASSERT_TRUE(h.engine.start(std::move(request)));
  for (const auto deadline = Clock::now() + 10s; h.state.dl_success == 0 && Clock::now() < deadline;)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(h.state.dl_success, 1);
  const auto stop = Clock::now();
  h.engine.request_stop();
  h.engine.wait();
  EXPECT_LE(Clock::now() - stop, 1s);
  h.ui.drain();
  EXPECT_THAT(h.failed_links(), ::testing::IsEmpty());
  EXPECT_EQ(h.state.dl_fail, 0);
  EXPECT_EQ(archive.requests().size(), 2u);
  ASSERT_EQ(h.ui.results().size(), 1u);
  EXPECT_EQ(h.ui.results()[0].outcome, DownloadResult::Outcome::stopped);
  EXPECT_EQ(h.ui.results()[0].fail, 0);
  EXPECT_EQ(h.ui.results()[0].interrupted, 1);
  EXPECT_THAT(h.ui.logs(), ::testing::Contains("Interrupted: b.jpg"));
}

}  // namespace
}  // namespace qc::test
