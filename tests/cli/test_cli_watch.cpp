// quorvel-cli urls and watch as users run them: a template's list on
// standard output, and a loopback camera watched until its count or a
// Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "cli/cli_process.h"
#include "support/http_server.h"

namespace fs = std::filesystem;
using namespace qc::test;

namespace {

// Reads the whole file in binary mode, so bytes such as the CR LF inside `kPng` compare exactly; a
// file that can't be opened yields an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The names come back sorted in a set, so fixed-width time stamps sort in time order.
// `fs::directory_iterator` throws `filesystem_error` when the folder does not exist.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Expanding the template gives three times (23:50, 00:00 and 00:10, 10 minutes apart) times the
// two `{e,w}` choices, which makes six URLs. The choices vary fastest, and crossing midnight moves
// the `%Y%m%d` part to the next day. `--to=` shows that the `=` form is read too.
TEST(CliUrls, PrintsTheListAndRefusesBadTemplates) {
  const ProcessResult r = run_cli({"urls", "http://h/cam/%Y%m%d/%H%M_{e,w}.jpg", "--from", "2026-12-13 23:50",
                                   "--to=2026-12-14 00:10", "--every", "10m"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                 "http://h/cam/20261213/2350_e.jpg", "http://h/cam/20261213/2350_w.jpg",
                                 "http://h/cam/20261214/0000_e.jpg", "http://h/cam/20261214/0000_w.jpg",
                                 "http://h/cam/20261214/0010_e.jpg", "http://h/cam/20261214/0010_w.jpg"}));

  // The folder is only a target for the refused `watch` runs; the check after the loop shows that
  // none of them created it.
  TempDir dir;
  const std::string url = "http://127.0.0.1:9/a.jpg";
  // Each row pairs an argument list with a piece of the expected usage message. Every row must
  // exit with status 2 and print nothing on standard output.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"urls"}, "urls: expected one TEMPLATE, got 0"},
      {{"urls", "/[5-1]"}, "urls: backwards range [5-1] at column 2: 5 comes after 1"},
      {{"urls", "/[1-99999999]"}, "more than 10000000 URLs (99999999 from [1-99999999] at column 2)"},
      {{"urls", "/%H"}, "time field '%H' at column 2 needs a time range"},
      {{"urls", "/%H", "--from", "2026-12-13 08:00", "--to", "2026-12-13 18:00"},
       "--from, --to and --every go together"},
      {{"urls", "/%H", "--from", "2026-13-01 08:00", "--to", "2026-12-13 18:00", "--every", "1h"},
       "--from: expected \"YYYY-MM-DD HH:MM\", got '2026-13-01 08:00'"},
      {{"urls", "/%H", "--from", "2026-12-13 08:00", "--to", "2026-12-13 18:00", "--every", "1w"}, "--every"},
      {{"watch", url, dir / "w"}, "watch: --every D is required"},
      {{"watch", url}, "watch: expected URL and DIR, got 1"},
      {{"watch", "ftp://h/a.jpg", dir / "w", "--every", "1s"}, "Unsupported URL scheme 'ftp'"},
      {{"watch", url, dir / "w", "--every", "1s", "--count", "0"}, "--count"},
      {{"watch", url, dir / "w", "--every", "1s", "--until", "tonight"}, "--until"},
      {{"watch", url, dir / "w", "--every", "1s", "--threads", "3"}, "unknown option '--threads' for watch"},
  };
  for (const auto& [args, message] : cases) {
    // The last argument names the failing row, since it is usually the option under test.
    SCOPED_TRACE(args.back());
    const ProcessResult bad = run_cli(args);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find(message), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out, "");
  }
  // A usage error stops `watch` before it makes its folder.
  EXPECT_FALSE(fs::exists(dir / "w"));
}

// A camera whose picture changes every second request.
//   /cam.jpg: ETag and Last-Modified (picture p was taken at 08:0p:00 UTC)
//             and a 304 for a request that names the current ETag.
//   /plain.jpg: no validators; the third request fails with 503.
class Camera : public HttpServer {
 public:
  // `cam_requests_` counts every request, including the ones answered with 304. So p = count / 2
  // serves picture 0 for requests 0 and 1, picture 1 for requests 2 and 3, and so on. A four-tick
  // watch goes: 200 for p0, 304 for p0, 200 for p1 (its `If-None-Match` still names "p0"), then
  // 304. That gives 2 saved and 2 conditional answers.
  Camera() {
    route("/cam.jpg", [this](const HttpRequest& r) {
      const int p = (cam_requests_++) / 2;
      const std::string etag = "\"p" + std::to_string(p) + "\"";
      if (const auto it = r.headers.find("if-none-match"); it != r.headers.end() && it->second == etag) {
        conditional_.fetch_add(1);
        return HttpResponse::with_status(304);
      }
      HttpResponse answer = HttpResponse::ok(picture(p));
      answer.headers.emplace_back("ETag", etag);
      // The minute is built from a single digit, so the stamp is well formed only for p from 0 to
      // 9. For example, p = 1 gives 08:01:00 and the file name 20261213_080100.jpg.
      answer.headers.emplace_back("Last-Modified", "Sun, 13 Dec 2026 08:0" + std::to_string(p) + ":00 GMT");
      return answer;
    });
    // Requests 0 and 1 get picture 10, request 2 gets a 503, and requests 3 and later get picture
    // 11. Five ticks therefore give saved, unchanged, failed, saved, unchanged. With no
    // validators, "unchanged" can only come from the bytes themselves.
    route("/plain.jpg", [this](const HttpRequest&) {
      const int n = plain_requests_++;
      if (n == 2) return HttpResponse::with_status(503, "busy");
      return HttpResponse::ok(picture(n < 2 ? 10 : 11));
    });
  }
  // The body starts with the JPEG start-of-image bytes and is padded with 2000 'x' characters. Its
  // bytes differ only in the number p.
  static std::string picture(int p) {
    return "\xFF\xD8\xFF picture " + std::to_string(p) + std::string(2000, 'x');
  }
  // The number of 304 answers given so far.
  int conditional() const { return conditional_.load(); }

 private:
  // These counters are atomics because the route lambdas that change them may run on the server's
  // own thread while the test reads them.
  std::atomic<int> cam_requests_{0};
  std::atomic<int> plain_requests_{0};
  std::atomic<int> conditional_{0};
};

// Picture 0 would take the name of a file the user already has. The test expects it to be saved as
// 20261213_080000_2.jpg and the existing file left untouched. `TZ=UTC` makes the names match the
// GMT Last-Modified times.
TEST(CliWatch, KeepsOneFilePerNewPictureNamedByItsTime) {
  Camera camera;
  TempDir dir;
  const std::string cam_dir = dir / "cam", plain_dir = dir / "plain";
  fs::create_directory(cam_dir);
  // A file the user already has under the first picture's name stays.
  write_file(cam_dir + "/20261213_080000.jpg", "mine");

  // Both at once: they take a tick a second.
  CliProcess cam({"watch", camera.url("/cam.jpg"), cam_dir, "--every", "1s", "--count", "4"}, {"TZ=UTC"});
  // Both watches run at the same time. The `=` forms of the options are read the same way as
  // separate arguments.
  CliProcess plain({"watch", camera.url("/plain.jpg"), plain_dir, "--every=1s", "--count=5"}, {"TZ=UTC"});
  // `started` and `ended` bracket both runs, so any name taken from a fetch's local time must fall
  // between them.
  const auto started = std::time(nullptr);
  ASSERT_EQ(cam.wait(), 0) << cam.err();
  ASSERT_EQ(plain.wait(), 0) << plain.err();
  const auto ended = std::time(nullptr);

  EXPECT_EQ(last_line(cam.out()), "Ticks: 4 | Saved: 2 | Unchanged: 2 | Failed: 0");
  EXPECT_EQ(camera.conditional(), 2) << "each repeat should have been a 304";
  EXPECT_EQ(names_in(cam_dir),
            (std::set<std::string>{"20261213_080000.jpg", "20261213_080000_2.jpg", "20261213_080100.jpg"}));
  EXPECT_EQ(read_file(cam_dir + "/20261213_080000.jpg"), "mine");
  EXPECT_EQ(read_file(cam_dir + "/20261213_080000_2.jpg"), Camera::picture(0));
  EXPECT_EQ(read_file(cam_dir + "/20261213_080100.jpg"), Camera::picture(1));

  // Without a Last-Modified the name is the fetch's local time; the 503 is
  // logged and the next tick goes on.
  EXPECT_EQ(last_line(plain.out()), "Ticks: 5 | Saved: 2 | Unchanged: 2 | Failed: 1");
  // The 503 is only logged; the watch carries on to its next tick.
  EXPECT_NE(plain.err().find("Status 503"), std::string::npos) << plain.err();
  const auto names = names_in(plain_dir);
  ASSERT_EQ(names.size(), 2u);
  // There is no `_2` suffix: the two saved plain pictures come three ticks apart, so their
  // second-resolution names differ.
  const std::regex stamp(R"(\d{8}_\d{6}\.jpg)");
  std::vector<std::string> contents;
  for (const auto& name : names) {
    EXPECT_TRUE(std::regex_match(name, stamp)) << name;
    std::tm tm{};
    // `strptime` returns null if the name doesn't fit the format. `timegm` then reads the fields
    // as UTC, the same zone the child ran in.
    ASSERT_TRUE(strptime(name.c_str(), "%Y%m%d_%H%M%S", &tm)) << name;
    const std::time_t when = timegm(&tm);
    EXPECT_GE(when, started) << name;
    EXPECT_LE(when, ended) << name;
    contents.push_back(read_file(plain_dir + "/" + name));
  }
  // The set orders the names by time stamp, so picture 10 (tick 0) comes before picture 11 (tick
  // 3).
  EXPECT_EQ(contents, (std::vector<std::string>{Camera::picture(10), Camera::picture(11)}));
}

// With `--every 1h`, the only way the run can end within the limit is for SIGINT to cut the wait
// short. Exit status 130 is 128 plus the signal number of SIGINT.
TEST(CliWatch, CtrlCEndsTheWaitAtOnce) {
  Camera camera;
  TempDir dir;
  CliProcess watch({"watch", camera.url("/cam.jpg"), dir / "cam", "--every", "1h"}, {"TZ=UTC"});
  ASSERT_TRUE(watch.wait_for_stderr("Saved ")) << watch.err();
  const auto asked = std::chrono::steady_clock::now();
  watch.send(SIGINT);
  EXPECT_EQ(watch.wait(20s), 130) << watch.err();
  // Ten seconds is far shorter than the hour's wait, yet leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s) << "the hour's wait did not end";
  EXPECT_EQ(last_line(watch.out()), "Ticks: 1 | Saved: 1 | Unchanged: 0 | Failed: 0");
  EXPECT_EQ(names_in(dir / "cam"), std::set<std::string>{"20261213_080000.jpg"});
}

// Intervals and ends the clock can't hold, or that have passed, are refused
// before anything is fetched or created.
TEST(CliWatch, RefusesDurationsAndEndsTheClockCannotHold) {
  // A plain server that counts hits. `total_hits() == 0` at the end shows that no refused case
  // fetched anything.
  HttpServer server;
  server.route("/a.jpg", [](const HttpRequest&) { return HttpResponse::ok("\xFF\xD8\xFF a"); });
  TempDir dir;
  const std::string url = server.url("/a.jpg"), out = dir / "w";
  // Intervals over 366d are refused with the same message even when the count is too large for a
  // 64-bit integer. Zero is refused as "expected a whole number". Ends of `--until` more than 100
  // years ahead or already past are refused too.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--every", "999999999d"}, "--every: at most 366d (a year), got '999999999d'"},
      {{"--every", "106752d", "--count", "5"}, "--every: at most 366d"},
      {{"--every", "367d"}, "--every: at most 366d"},
      {{"--every", "99999999999999999999s"}, "--every: at most 366d"},
      {{"--every", "0s"}, "--every: expected a whole number"},
      {{"--every", "1s", "--until", "2400-01-01 00:00"},
       "--until: '2400-01-01 00:00' is more than 100 years ahead"},
      {{"--every", "1s", "--until", "9999-12-31 23:59"}, "more than 100 years ahead"},
      {{"--every", "1s", "--until", "2020-01-01 00:00"}, "--until: '2020-01-01 00:00' is not ahead (now is "},
      {{"--every", "1s", "--until", "0001-01-01 00:00"}, "is not ahead"},
  };
  for (const auto& [options, message] : cases) {
    SCOPED_TRACE(options[1]);
    std::vector<std::string> args{"watch", url, out};
    args.insert(args.end(), options.begin(), options.end());
    // The cases run under a zone other than UTC. The "not ahead" message includes the current
    // time.
    const ProcessResult r = run_cli(args, {"TZ=Europe/Berlin"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  EXPECT_EQ(server.total_hits(), 0);
  EXPECT_FALSE(fs::exists(out));
}

// What hostile or odd cameras send, one watch each.
class OddCamera : public HttpServer {
 public:
  // `kJpeg` starts with the JPEG start-of-image and APP0 markers, and `kPng` with the eight-byte
  // PNG signature. These are what content sniffing looks for.
  static constexpr const char* kJpeg = "\xFF\xD8\xFF\xE0 a jpeg picture";
  static constexpr const char* kPng = "\x89PNG\r\n\x1A\n a png picture";

  OddCamera() {
    // An HTML page served under a .jpg path must be counted as a failure, not saved.
    route("/offline.jpg", [](const HttpRequest&) {
      return HttpResponse::ok("<html><body>Camera offline</body></html>", "text/html");
    });
    // A nonstandard JPEG media type under a path with no image extension. The bytes decide, so the
    // file is saved as .jpg.
    route("/snapshot.cgi", [](const HttpRequest&) { return HttpResponse::ok(kJpeg, "image/pjpeg"); });
    // PNG bytes declared as `image/jpeg`. The saved file must take the .png extension from the
    // bytes.
    route("/typed.jpg", [](const HttpRequest&) { return HttpResponse::ok(kPng, "image/jpeg"); });
    // Three bytes cannot hold the six-byte GIF signature, so the declared `image/gif` is not
    // trusted.
    route("/tiny.jpg", [](const HttpRequest&) { return HttpResponse::ok("GIF", "image/gif"); });
    // A Last-Modified at the very end of year 9999. It lies ahead of any fetch, so the fetch time
    // must name the file instead.
    route("/y9999.jpg", [](const HttpRequest&) {
      HttpResponse r = HttpResponse::ok(kJpeg);
      r.headers.emplace_back("Last-Modified", "Fri, 31 Dec 9999 23:59:59 GMT");
      return r;
    });
    // Validators with a CR inside: never echoed into the next request.
    route("/inject.jpg", [this](const HttpRequest& request) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request.headers);
      }
      HttpResponse r = HttpResponse::ok(kJpeg);
      r.headers.emplace_back("ETag", "\"a\"\rX-Injected: yes");
      r.headers.emplace_back("Last-Modified", "Sun, 13 Dec 2026 08:00:00 GMT\rX-Injected: yes");
      return r;
    });
    // The same picture every time, taken at 2026-12-13 08:00:00 UTC, without
    // an ETag.
    route("/same.jpg", [](const HttpRequest&) {
      HttpResponse r = HttpResponse::ok(kJpeg);
      r.headers.emplace_back("Last-Modified", "Sun, 13 Dec 2026 08:00:00 GMT");
      return r;
    });
  }
  // Returns a copy taken under the lock, which the test can then read safely.
  std::vector<std::map<std::string, std::string>> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::map<std::string, std::string>> requests_;
};

// Each case gets its own folder `w0`, `w1` and so on, and a single tick (`--count 1`). `name` is a
// pattern the one file left must match; an empty `name` means the folder must stay empty.
TEST(CliWatch, KeepsOnlyImagesNamedByTheirKindAndTime) {
  OddCamera camera;
  TempDir dir;
  struct Case {
    std::string path;
    std::string tz;
    std::string summary;
    std::string name;  // the one file left (a regular expression), or none
    std::string log;   // in the log
  };
  const Case cases[] = {
      {"/offline.jpg", "UTC", "Ticks: 1 | Saved: 0 | Unchanged: 0 | Failed: 1", "",
       "not an image: text/html (expected JPEG, PNG, WebP, GIF, TIFF or HEIF)"},
      {"/tiny.jpg", "UTC", "Ticks: 1 | Saved: 0 | Unchanged: 0 | Failed: 1", "",
       "not an image: unknown data, though declared image/gif"},
      {"/snapshot.cgi", "UTC", "Ticks: 1 | Saved: 1 | Unchanged: 0 | Failed: 0", R"(\d{8}_\d{6}\.jpg)",
       "Saved "},
      {"/typed.jpg", "UTC", "Ticks: 1 | Saved: 1 | Unchanged: 0 | Failed: 0", R"(\d{8}_\d{6}\.png)",
       "Saved "},
      // The last second of year 9999 is in year 10000 in Berlin, and ahead
      // of any fetch: the fetch's time names the file.
      {"/y9999.jpg", "Europe/Berlin", "Ticks: 1 | Saved: 1 | Unchanged: 0 | Failed: 0",
       R"(20\d{6}_\d{6}\.jpg)", "Saved "},
      {"/y9999.jpg", "UTC", "Ticks: 1 | Saved: 1 | Unchanged: 0 | Failed: 0", R"(20\d{6}_\d{6}\.jpg)",
       "Saved "},
      {"/same.jpg", "Europe/Berlin", "Ticks: 1 | Saved: 1 | Unchanged: 0 | Failed: 0", "20261213_090000.jpg",
       "Saved "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.tz);
    // `n` numbers the folders so that no case sees another case's files.
    const std::string out = dir / ("w" + std::to_string(n++));
    const auto started = std::time(nullptr);
    const ProcessResult r =
        run_cli({"watch", camera.url(c.path), out, "--every", "1h", "--count", "1"}, {"TZ=" + c.tz});
    const auto ended = std::time(nullptr);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(last_line(r.out), c.summary);
    EXPECT_NE(r.err.find(c.log), std::string::npos) << r.err;
    const auto names = names_in(out);
    if (c.name.empty()) {
      EXPECT_TRUE(names.empty());
      continue;
    }
    ASSERT_EQ(names.size(), 1u);
    const std::string name = *names.begin();
    EXPECT_TRUE(std::regex_match(name, std::regex(c.name))) << name;
    // The file's time is the one that named it: the server's, else the
    // fetch's.
    struct stat st {};
    ASSERT_EQ(::stat((out + "/" + name).c_str(), &st), 0);
    // 1797148800 is the epoch second of 2026-12-13 08:00:00 UTC, the Last-Modified of /same.jpg.
    // Under Berlin's winter offset that moment is 09:00 local, which is why the expected name is
    // 20261213_090000.jpg.
    if (c.path == "/same.jpg") {
      EXPECT_EQ(st.st_mtime, 1797148800);
    } else {
      EXPECT_GE(st.st_mtime, started);
      // One second of slack allows for a modification time set just after `ended` was read.
      EXPECT_LE(st.st_mtime, ended + 1);
    }
  }
}

// Both validators carry a CR followed by a fake header, so the watch must send neither back. The
// second tick still counts as unchanged, which shows the repeat was found without them. Header
// names are looked up in lower case.
TEST(CliWatch, NeverEchoesAValidatorWithAControlByte) {
  OddCamera camera;
  TempDir dir;
  const ProcessResult r =
      run_cli({"watch", camera.url("/inject.jpg"), dir / "w", "--every", "1s", "--count", "2"}, {"TZ=UTC"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(last_line(r.out), "Ticks: 2 | Saved: 1 | Unchanged: 1 | Failed: 0");
  const auto requests = camera.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& headers : requests) {
    EXPECT_EQ(headers.count("if-none-match"), 0u);
    EXPECT_EQ(headers.count("if-modified-since"), 0u);
    EXPECT_EQ(headers.count("x-injected"), 0u);
  }
}

// An unchanged picture is kept once: across runs, and by two watches of one
// folder at once.
TEST(CliWatch, KeepsAnUnchangedPictureOnceAcrossRunsAndWatches) {
  // The first of three runs saves the picture. The two later runs must find it already in the
  // folder and name the earlier file in the log.
  OddCamera camera;
  TempDir dir;
  const std::string runs = dir / "runs", both = dir / "both";
  for (int run = 0; run < 3; ++run) {
    const ProcessResult r =
        run_cli({"watch", camera.url("/same.jpg"), runs, "--every", "1h", "--count", "1"}, {"TZ=UTC"});
    EXPECT_EQ(r.status, 0) << r.err;
    if (run > 0) {
      EXPECT_EQ(last_line(r.out), "Ticks: 1 | Saved: 0 | Unchanged: 1 | Failed: 0");
      EXPECT_NE(r.err.find("Picture unchanged, the same as " + runs + "/20261213_080000.jpg"),
                std::string::npos)
          << r.err;
    }
  }
  EXPECT_EQ(names_in(runs), std::set<std::string>{"20261213_080000.jpg"});

  // A later name in the folder (another picture, or one named before the
  // server's clock was put right) is not the one kept last: the unchanged
  // picture is still kept once, in one run and across runs.
  const std::string later = dir / "later";
  fs::create_directories(later);
  // The folder already holds a file whose name stamp is later than the picture's time. Finding the
  // repeat must not depend on the last name in the folder.
  std::ofstream(later + "/20300101_000000.png", std::ios::binary) << OddCamera::kPng;
  for (const char* count : {"3", "1"}) {
    const ProcessResult r =
        run_cli({"watch", camera.url("/same.jpg"), later, "--every", "1s", "--count", count}, {"TZ=UTC"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // Four ticks over two runs still add just one file next to the existing PNG.
  EXPECT_EQ(names_in(later), (std::set<std::string>{"20261213_080000.jpg", "20300101_000000.png"}));

  const std::vector<std::string> args{"watch", camera.url("/same.jpg"), both, "--every", "1s", "--count",
                                      "6"};
  // Two watches into one folder at the same time, six ticks each. Between them exactly one file
  // must be saved, and it must hold the whole picture.
  CliProcess a(args, {"TZ=UTC"}), b(args, {"TZ=UTC"});
  ASSERT_EQ(a.wait(), 0) << a.err();
  ASSERT_EQ(b.wait(), 0) << b.err();
  EXPECT_EQ(names_in(both), std::set<std::string>{"20261213_080000.jpg"});
  const std::regex saved(R"(Saved: (\d+) \|)");
  std::smatch ma, mb;
  const std::string la = last_line(a.out()), lb = last_line(b.out());
  ASSERT_TRUE(std::regex_search(la, ma, saved)) << la;
  ASSERT_TRUE(std::regex_search(lb, mb, saved)) << lb;
  // Adding the `Saved:` counts from both summaries shows that only one of the two runs wrote the
  // file.
  EXPECT_EQ(std::stoi(ma[1]) + std::stoi(mb[1]), 1);
  EXPECT_EQ(read_file(both + "/20261213_080000.jpg"), OddCamera::kJpeg);
}

}  // namespace
