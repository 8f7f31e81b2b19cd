// The engine against a real HTTP server on loopback: what lands on disk, the
// counters, both failed lists, the reasons and the requests the server saw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "download/file_name.h"
#include "download/reason_text.h"
#include "download/support/download_server.h"
#include "download/support/engine_harness.h"

namespace qc::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One server shared by every test in this file, built on first use; its hit counts pile up across
// tests, which is why the table test compares differences instead of totals.
DownloadServer& server() {
  static DownloadServer instance;
  return instance;
}

// The counts a run is expected to add: successes, failures and skips.
struct Outcome {
  int success = 0, fail = 0, skip = 0;
};

// One table row; fields left out keep their defaults, so a row with no files expects an empty save
// folder, and one with no reasons expects no failed lines.
struct Case {
  std::string label;
  std::vector<std::string> targets = {};  // server paths ("/...") or whole URLs
  Outcome expected = {};
  std::vector<std::string> reasons = {};  // a part of each failure's reason, in order
  std::set<std::string> files = {};       // what the save folder holds afterwards
  std::map<std::string, int> hits = {};   // requests the server must have seen
  // Kept as text because the setting is parsed by the engine: rows try "abc", "10.7" and " 0.9 ".
  std::string timeout = "10";
  // Runs after the timeout and thread count are set, so it can override them, as
  // save_folder_missing does with the save folder.
  std::function<void(EngineHarness&)> prepare = {};
  int threads = 1;
};

std::string url_of(const std::string& target) {
  return target.starts_with("/") ? server().url(target) : target;
}

// Lets GoogleTest print a row by its label instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class EngineCase : public ::testing::TestWithParam<Case> {};

TEST_P(EngineCase, FilesCountersListsAndReasons) {
  const Case& c = GetParam();
  EngineHarness h;
  h.settings.dl_timeout.set(c.timeout);
  h.settings.dl_thread_count.set(c.threads);
  if (c.prepare) c.prepare(h);
  std::map<std::string, int> hits_before;
  // Snapshot taken before the run, because the shared server already counts requests from earlier
  // tests.
  for (const auto& [path, n] : c.hits) hits_before[path] = server().hits(path);

  std::vector<std::string> urls;
  for (const auto& t : c.targets) urls.push_back(url_of(t));
  // Recorded so files a row prepares, such as keep.jpg holding "mine", are left out of the saved
  // bytes below.
  const auto names_before = h.dir.names();
  h.run(urls);

  // The run's result: its own counts, and the bytes of the files it saved.
  ASSERT_EQ(h.ui.results().size(), 1u);
  const DownloadResult& result = h.ui.results()[0];
  EXPECT_EQ(result.outcome, DownloadResult::Outcome::completed);
  EXPECT_EQ(result.success, c.expected.success);
  EXPECT_EQ(result.fail, c.expected.fail);
  EXPECT_EQ(result.skip, c.expected.skip);
  std::int64_t saved_bytes = 0;
  for (const auto& name : h.dir.names()) {
    // Only new regular files count: the directory made by existing_directory is skipped; for the
    // "ok" row the sum is 5,000.
    if (!names_before.contains(name) && std::filesystem::is_regular_file(h.dir / name))
      saved_bytes += static_cast<std::int64_t>(std::filesystem::file_size(h.dir / name));
  }
  EXPECT_EQ(result.bytes_written, saved_bytes);

  EXPECT_EQ(h.state.dl_success, c.expected.success);
  EXPECT_EQ(h.state.dl_fail, c.expected.fail);
  EXPECT_EQ(h.state.dl_skip, c.expected.skip);
  // Updates after URLs are counted: one at least, one at most for each.
  const auto counted = c.expected.success + c.expected.fail + c.expected.skip;
  // An update happens if and only if some URL was counted: dot_and_dot_dot counts two skips and
  // must post at least one.
  EXPECT_EQ(h.ui.count("update") > 0, counted > 0);
  EXPECT_LE(h.ui.count("update"), counted);

  const auto links = h.failed_links();
  const auto raw = h.failed_raw();
  ASSERT_EQ(links.size(), c.reasons.size());
  ASSERT_EQ(raw.size(), c.reasons.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    EXPECT_THAT(links[i], StartsWith(raw[i] + " | "));
    // Each failed line is the raw URL, then " | ", then the reason, so skipping the raw length
    // plus 3 leaves exactly the reason.
    EXPECT_THAT(links[i].substr(raw[i].size() + 3), HasSubstr(c.reasons[i]));
  }
  int error_lines = 0;
  // Each failure must add exactly one "Error: " line to the log, no more and no fewer.
  for (const auto& line : h.ui.logs()) error_lines += line.starts_with("Error: ") ? 1 : 0;
  EXPECT_EQ(error_lines, c.expected.fail);

  // The folder must hold exactly the listed names, so failed rows may leave no temporary file
  // behind.
  EXPECT_EQ(h.dir.names(), c.files);
  for (const auto& name : c.files) {
    // Size check skipped for empty.jpg (0 bytes), keep.jpg (the prepared "mine") and directories;
    // every other saved .jpg must be the full 5,000-byte body.
    if (name.ends_with(".jpg") && std::filesystem::is_regular_file(h.dir / name) && name != "empty.jpg" &&
        name != "keep.jpg") {
      EXPECT_EQ(read_file(h.dir / name).size(), DownloadServer::kBodySize) << name;
    }
  }
  // A count of 0 proves the path was never requested, as with an existing file or an invalid
  // timeout.
  for (const auto& [path, n] : c.hits) EXPECT_EQ(server().hits(path) - hits_before[path], n) << path;
}

// Hashes the whole URL, port included, so the expected name for a URL without an extension is only
// known once the server is up.
std::string md5_name(const std::string& target) { return md5_hex(url_of(target)) + ".jpg"; }

std::vector<Case> cases() {
  // same_url_twice runs on two threads so both copies can be in flight, yet one request is sent
  // and the other copy is skipped.
  return {
      {.label = "ok",
       .targets = {"/ok/a.jpg"},
       .expected = {1, 0, 0},
       .files = {"a.jpg"},
       .hits = {{"/ok/a.jpg", 1}}},
      {.label = "empty_body", .targets = {"/empty.jpg"}, .expected = {1, 0, 0}, .files = {"empty.jpg"}},
      {.label = "status_404_206_304",
       .targets = {"/status/404/a.jpg", "/status/206/b.jpg", "/status/304/c.jpg"},
       .expected = {0, 3, 0},
       .reasons = {"Status 404", "Status 206", "Status 304"}},
      {.label = "redirect_to_ok",
       .targets = {"/redirect/r.jpg"},
       .expected = {1, 0, 0},
       .files = {"r.jpg"},
       .hits = {{"/redirect/r.jpg", 1}, {"/ok/r.jpg", 1}}},
      {.label = "redirect_loop", .targets = {"/loop.jpg"}, .expected = {0, 1, 0}, .reasons = {"redirects"}},
      {.label = "redirect_to_file_scheme",
       .targets = {"/to-file.jpg"},
       .expected = {0, 1, 0},
       .reasons = {"file"}},
      {.label = "trickle_slower_than_timeout",
       .targets = {"/trickle.jpg"},
       .expected = {0, 1, 0},
       .reasons = {"Timed out: no data for 1 s"},
       .timeout = "1"},
      {.label = "silent_server",
       .targets = {"/silent.jpg"},
       .expected = {0, 1, 0},
       .reasons = {"Timed out: no data for 1 s"},
       .timeout = "1"},
      {.label = "dropped_mid_body",
       .targets = {"/drop.jpg"},
       .expected = {0, 1, 0},
       .reasons = {"bytes remaining"}},
      {.label = "connection_refused",
       .targets = {"http://127.0.0.1:1/a.jpg"},
       .expected = {0, 1, 0},
       .reasons = {"onnect"}},
      {.label = "same_url_twice",
       .targets = {"/ok/twice.jpg", "/ok/twice.jpg"},
       .expected = {1, 0, 1},
       .files = {"twice.jpg"},
       .hits = {{"/ok/twice.jpg", 1}},
       .threads = 2},
      {.label = "existing_file",
       .targets = {"/ok/keep.jpg"},
       .expected = {0, 0, 1},
       .files = {"keep.jpg"},
       .hits = {{"/ok/keep.jpg", 0}},
       .prepare = [](EngineHarness& h) { write_file(h.dir / "keep.jpg", "mine"); }},
      {.label = "existing_directory",
       .targets = {"/ok/d.jpg"},
       .expected = {0, 0, 1},
       .files = {"d.jpg"},
       .hits = {{"/ok/d.jpg", 0}},
       .prepare = [](EngineHarness& h) { std::filesystem::create_directory(h.dir / "d.jpg"); }},
      {.label = "dot_and_dot_dot",
       .targets = {"/ok/.", "/ok/.."},
       .expected = {0, 0, 2},
       .hits = {{"/ok/.", 0}, {"/ok/..", 0}, {"/ok/", 0}, {"/", 0}}},
      {.label = "timeout_abc",
       .targets = {"/ok/t1.jpg"},
       .expected = {0, 1, 0},
       .reasons = {"invalid number: 'abc'"},
       .hits = {{"/ok/t1.jpg", 0}},
       .timeout = "abc"},
      {.label = "timeout_10_7",
       .targets = {"/ok/t2.jpg"},
       .expected = {1, 0, 0},
       .files = {"t2.jpg"},
       .timeout = "10.7"},
      {.label = "timeout_0",
       .targets = {"/ok/t3.jpg"},
       .expected = {0, 1, 0},
       .reasons = {"Timeout must be at least 1 second"},
       .hits = {{"/ok/t3.jpg", 0}},
       .timeout = " 0.9 "},
      {.label = "file_url",
       .targets = {"file:///etc/hostname"},
       .expected = {0, 1, 0},
       .reasons = {"Unsupported URL scheme 'file'"}},
      {.label = "no_scheme",
       .targets = {"127.0.0.1/ok/n.jpg"},
       .expected = {0, 1, 0},
       .reasons = {"No URL scheme"}},
      {.label = "nul_in_name",
       .targets = {std::string("/ok/a\0b.jpg", 12)},
       .expected = {0, 1, 0},
       .reasons = {"NUL character"},
       .hits = {{"/ok/a", 0}}},
      {.label = "save_folder_missing",
       .targets = {"/ok/m.jpg", "/status/404/m2.jpg"},
       .expected = {0, 2, 0},
       .reasons = {"No such file or directory", "Status 404"},
       .files = {},
       .prepare = [](EngineHarness& h) { h.settings.dl_save_dir.set(h.dir / "missing"); }},
      {.label = "users_own_tmp_file_stays",
       .targets = {"/ok/left.jpg"},
       .expected = {1, 0, 0},
       .files = {"left.jpg", "left.jpg.tmp"},
       .prepare = [](EngineHarness& h) { write_file(h.dir / "left.jpg.tmp", std::string(9000, 'z')); }},
      {.label = "space_and_non_ascii_in_path",
       .targets = {"/ok/a b.jpg", "/ok/图.jpg"},
       .expected = {2, 0, 0},
       .files = {"a b.jpg", "图.jpg"},
       .hits = {{"/ok/a b.jpg", 1}, {"/ok/图.jpg", 1}}},
      {.label = "name_from_md5",
       .targets = {"/ok/noext"},
       .expected = {1, 0, 0},
       .files = {md5_name("/ok/noext")}},
  };
}

// The label becomes the test's name, so each label must be a valid identifier.
INSTANTIATE_TEST_SUITE_P(Table, EngineCase, ::testing::ValuesIn(cases()),
                         [](const auto& row) { return row.param.label; });

// Runs read from a URL file, and what the window is told, in order.
class UrlFileRun : public ::testing::Test {
 protected:
  void run_file(const std::string& bytes) {
    // The list lives in its own folder, so it never shows up among the saved files.
    write_file(list.path() + "/urls.txt", bytes);
    h.settings.dl_file_path.set(list.path() + "/urls.txt");
    h.run();
  }
  TempDir list;
  EngineHarness h;
};

TEST_F(UrlFileRun, PostsInOrderAndCountsFromThePreviousTotal) {
  // The bar's maximum counts earlier work: 4 skipped before plus 3 loaded gives "max:7".
  h.state.dl_skip = 4;  // left from an earlier run
  // Lone "\r", "\r\n" and a line of only space and tab all separate or are skipped, leaving 3
  // links.
  run_file(server().url("/ok/1.jpg") + "\r" + server().url("/ok/2.jpg") + "\r\n \t\n" +
           server().url("/ok/3.jpg"));
  // Updates that followed each other quickly are one.
  auto events = h.ui.events();
  // Runs of back-to-back updates are merged, since how many are posted depends on timing.
  events.erase(std::unique(events.begin(), events.end(),
                           [](const auto& a, const auto& b) { return a == "update" && b == "update"; }),
               events.end());
  EXPECT_THAT(
      events,
      ElementsAre("log:Loaded 3 links...", "max:7", "update", "log:Download task finished.",
                  "log:Download process completed | This run — Success: 3 | Fail: 0 | Skip: 0 | Written: "
                  "15.0 KB",
                  "finished:completed"));
  // Three 5,000-byte bodies: 15,000 bytes, shown above as 15.0 KB.
  EXPECT_EQ(h.ui.results().back().bytes_written, 15000);
  EXPECT_EQ(h.state.dl_total_task, 3);
  EXPECT_EQ(h.state.dl_success, 3);
  EXPECT_EQ(h.dir.names(), (std::set<std::string>{"1.jpg", "2.jpg", "3.jpg"}));
  EXPECT_FALSE(h.state.is_dl_running);
  EXPECT_FALSE(h.state.dl_worker_active);
}

// A list saved with a byte-order mark (or a zero-width space in front of a
// line): the URL is fetched without it, and a failure is recorded without
// it, so the failed line starts with the URL itself.
TEST_F(UrlFileRun, InvisibleMarksInFrontOfUrlsAreDropped) {
  const std::string bom = "\xEF\xBB\xBF", zwsp = "\xE2\x80\x8B";
  run_file(bom + server().url("/ok/bom.jpg") + "\n" + zwsp + server().url("/status/404/zw.jpg") + "\n");
  EXPECT_EQ(h.state.dl_success, 1);
  EXPECT_EQ(read_file(h.dir / "bom.jpg"), DownloadServer::body_for("/ok/bom.jpg"));
  ASSERT_THAT(h.failed_raw(), ElementsAre(server().url("/status/404/zw.jpg")));
  EXPECT_EQ(h.failed_links()[0], server().url("/status/404/zw.jpg") + " | Status 404");
}

TEST_F(UrlFileRun, UnreadableListFailsTheRunWithOneLineAndChangesNothing) {
  h.state.dl_total_task = 9;
  // Two unreadable lists: valid first line then invalid UTF-8, and an empty entry that takes the
  // missing-file branch instead of writing a file.
  for (const std::string& bytes : {std::string("http://a/x.jpg\n\xC3\x28"), std::string()}) {
    h.ui.clear_events();
    if (bytes.empty()) {
      h.settings.dl_file_path.set(list / "absent.txt");
      h.run();
    } else {
      run_file(bytes);
    }
    ASSERT_EQ(h.ui.events().size(), 3u);
    EXPECT_THAT(h.ui.events()[0], StartsWith("log:Error: "));
    EXPECT_THAT(h.ui.events()[0], HasSubstr(bytes.empty() ? "No such file or directory" : "invalid UTF-8"));
    EXPECT_EQ(h.ui.events()[1],
              "log:Download failed | This run — Success: 0 | Fail: 0 | Skip: 0 | Written: 0 B");
    EXPECT_EQ(h.ui.events()[2], "finished:failed");
    EXPECT_EQ(h.ui.events()[0], "log:Error: " + h.ui.results().back().failure);
    // A list that fails to load leaves the totals as they were: still 9 tasks, nothing processed.
    EXPECT_EQ(h.state.dl_total_task, 9);
    EXPECT_EQ(h.state.processed(), 0);
    EXPECT_FALSE(h.state.dl_worker_active);
  }
}

TEST_F(UrlFileRun, BlankListLoadsNothingAndStillFinishes) {
  h.state.dl_success = 2;
  // Only blank lines: nothing loads, and the maximum is the 2 earlier successes plus 0.
  run_file(" \r\n\t\r\n\xE3\x80\x80\n");
  EXPECT_THAT(h.ui.events(),
              ElementsAre("log:Loaded 0 links...", "max:2", "log:Download task finished.",
                          StartsWith("log:Download process completed | "), "finished:completed"));
  EXPECT_EQ(h.state.dl_total_task, 0);
}

TEST(EngineStop, StopBeforeAnyTaskCountsNothing) {
  EngineHarness h;
  // The worker is held in its first post, the retry line, before any task.
  std::promise<void> posting, go;
  auto go_signal = go.get_future().share();
  // std::exchange flips first to false, so only the first post blocks and every later one passes.
  h.ui.before_post = [&, first = true]() mutable {
    if (!std::exchange(first, false)) return;
    posting.set_value();
    go_signal.wait();
  };
  ASSERT_TRUE(h.start({server().url("/ok/s1.jpg"), server().url("/ok/s2.jpg")}));
  posting.get_future().wait();
  // The stop arrives while the worker is held in its first post, so it is seen before any task is
  // taken.
  h.engine.request_stop();
  go.set_value();
  h.engine.wait();
  h.ui.drain();
  EXPECT_EQ(h.state.processed(), 0);
  // "Retrying" because URLs were passed to start, as the Retry button would.
  EXPECT_THAT(h.ui.events(), ElementsAre("log:Retrying 2 links...", "max:2", "log:Download task finished.",
                                         StartsWith("log:Download stopped | "), "finished:stopped"));
  EXPECT_TRUE(h.dir.names().empty());
}

TEST(EngineStop, StopInMidBodyDeletesTheTemporaryFileAndCountsItInterrupted) {
  EngineHarness h;
  ASSERT_TRUE(h.start({server().url("/gate/stop.jpg")}));
  // Returns once the 8,192-byte head has been sent for this path.
  EXPECT_TRUE(server().wait_for_gate("/gate/stop.jpg"));
  // The body has begun: its temporary file is open.
  for (int i = 0; i < 500 && h.dir.files_open_by() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(h.dir.files_open_by(), 1);
  // Stopping before the gate opens means the rest of the body arrives after the stop, so the
  // transfer ends interrupted: file removed, nothing counted.
  h.engine.request_stop();
  server().open_gate("/gate/stop.jpg");
  h.engine.wait();
  h.ui.drain();

  EXPECT_TRUE(h.dir.names().empty());
  EXPECT_EQ(h.state.processed(), 0);
  EXPECT_EQ(h.state.dl_failed_raw.size(), 0u);
  // No URL was counted, so no update was posted.
  EXPECT_EQ(h.ui.count("update"), 0);
  EXPECT_THAT(h.ui.events(), ElementsAre("log:Retrying 1 links...", "max:1", "log:Interrupted: stop.jpg",
                                         "log:Download task finished.",
                                         "log:Download stopped | This run — Success: 0 | Fail: 0 | Skip: 0 | "
                                         "Written: 0 B | Interrupted: 1",
                                         "finished:stopped"));
}

// The job's life through its interface: one run at a time (a retry
// included), the flags it keeps, a stop that ends in a stopped result with
// this run's own counts, and a new start once it has ended.
TEST(EngineJob, OneRunAtATimeStopAndWaitThenANewStart) {
  EngineHarness h;
  // This run's result reports only its own success (1); state ends at 7, that is 5 + j1 now + j3
  // in the later run, where j1 is skipped.
  h.state.dl_success = 5;  // from earlier runs: not this run's
  EXPECT_FALSE(h.engine.alive());
  ASSERT_TRUE(h.start({server().url("/ok/j1.jpg"), server().url("/gate/j2.jpg")}));
  EXPECT_TRUE(server().wait_for_gate("/gate/j2.jpg"));
  EXPECT_TRUE(h.engine.running());
  EXPECT_TRUE(h.state.is_dl_running);
  EXPECT_TRUE(h.state.dl_worker_active);
  // A second start is refused while a run is alive, with or without URLs.
  EXPECT_FALSE(h.start());
  EXPECT_FALSE(h.start({server().url("/ok/other.jpg")}));

  h.engine.request_stop();
  EXPECT_TRUE(h.engine.stopping());
  // The running flag drops at once on a stop, while the engine is still winding down.
  EXPECT_FALSE(h.state.is_dl_running);
  EXPECT_FALSE(h.start()) << "the stopped run is still winding down";
  server().open_gate("/gate/j2.jpg");
  h.engine.wait();
  EXPECT_FALSE(h.engine.alive());
  EXPECT_FALSE(h.state.dl_worker_active);
  h.ui.drain();
  ASSERT_EQ(h.ui.results().size(), 1u);
  EXPECT_EQ(h.ui.results()[0].outcome, DownloadResult::Outcome::stopped);
  EXPECT_EQ(h.ui.results()[0].success, 1);
  // Only j1's 5,000 bytes: the gated j2 was interrupted and saved nothing.
  EXPECT_EQ(h.ui.results()[0].bytes_written, static_cast<std::int64_t>(DownloadServer::kBodySize));
  EXPECT_EQ(h.ui.events().back(), "finished:stopped");

  h.run({server().url("/ok/j1.jpg"), server().url("/ok/j3.jpg")});
  ASSERT_EQ(h.ui.results().size(), 2u);
  EXPECT_EQ(h.ui.results()[1].outcome, DownloadResult::Outcome::completed);
  EXPECT_EQ(h.ui.results()[1].success, 1);
  EXPECT_EQ(h.ui.results()[1].skip, 1);
  EXPECT_EQ(h.state.dl_success, 7);
}

}  // namespace
}  // namespace qc::test

namespace qc::test {
namespace {

// Closing the window: requests already sent finish and are saved, the rest
// are never sent, and waiting for idle covers the run's worker.
TEST(EngineShutdown, FinishesTransfersUnderWayAndSendsNoMoreRequests) {
  EngineHarness h;
  // Two threads hold both gates at once while sd3 and sd4 stay queued behind them.
  h.settings.dl_thread_count.set(2);
  ASSERT_TRUE(h.start({server().url("/gate/sd1.jpg"), server().url("/gate/sd2.jpg"),
                       server().url("/ok/sd3.jpg"), server().url("/ok/sd4.jpg")}));
  EXPECT_TRUE(server().wait_for_gate("/gate/sd1.jpg"));
  EXPECT_TRUE(server().wait_for_gate("/gate/sd2.jpg"));
  EXPECT_FALSE(h.start({server().url("/ok/second-run.jpg")}));  // one run at a time
  // Begins after both heads were sent, so both transfers count as under way and must finish.
  h.engine.begin_shutdown();
  server().open_gate("/gate/sd1.jpg");
  server().open_gate("/gate/sd2.jpg");
  h.engine.wait();

  EXPECT_FALSE(h.state.dl_worker_active);
  EXPECT_FALSE(h.state.is_dl_running);
  EXPECT_EQ(h.state.dl_success, 2);
  EXPECT_EQ(h.state.processed(), 2);
  EXPECT_EQ(h.dir.names(), (std::set<std::string>{"sd1.jpg", "sd2.jpg"}));
  // A finished gated body is all 20,000 bytes.
  EXPECT_EQ(read_file(h.dir / "sd1.jpg"), std::string(20000, 'g'));
  // Neither the queued URLs nor the refused run ever reached the server.
  EXPECT_EQ(server().hits("/ok/sd3.jpg") + server().hits("/ok/sd4.jpg") + server().hits("/ok/second-run.jpg"),
            0);
}

// Under the Chinese interface the log gives each failure's reason in
// Chinese, the parts it is made of too, while the failed list keeps it in
// English (it is exported and written by the command line).
TEST(EngineReasons, TheLogSaysThemInTheInterfaceLanguage) {
  struct Row {
    std::string target;
    std::string logged;  // a part of the log line
    std::string kept;    // a part of the failed list's reason
  };
  const std::vector<Row> rows = {
      {"/status/404/z1.jpg", "错误: z1.jpg - 状态码 404", "Status 404"},
      {"/ok/z2.jpg",
       "错误: z2.jpg - 不是图片: 未知数据，虽声明为 image/jpeg（应为 JPEG、PNG、WebP、GIF、TIFF 或 HEIF）",
       "not an image: unknown data, though declared image/jpeg (expected JPEG"},
      {"/empty.jpg", "不是图片: 空内容", "not an image: an empty body"},
      {"/silent.jpg", "超时: 1 秒内没有数据", "Timed out: no data for 1 s"},
      {"http://127.0.0.1:1/z3.jpg", "连接 127.0.0.1 端口 1 失败", "Failed to connect to 127.0.0.1 port 1"},
      {"file:///etc/hostname", "不支持的链接协议 'file': 只下载 http 和 https 链接",
       "Unsupported URL scheme"},
  };
  EngineHarness h;
  // Switched after the harness constructor, which sets English; the language is global, so it is
  // reset right after the run.
  set_current_lang("zh");
  h.settings.dl_timeout.set("1");
  // Makes the body check apply, so /ok/z2.jpg fails as unknown data despite its declared type, and
  // /empty.jpg fails as empty.
  h.settings.dl_images_only.set(true);
  // Four threads, so the 1 s timeout of /silent.jpg overlaps the other rows.
  h.settings.dl_thread_count.set(4);
  std::vector<std::string> urls;
  for (const auto& row : rows) urls.push_back(url_of(row.target));
  h.run(urls);
  set_current_lang("en");

  const auto logs = h.ui.logs();
  const auto links = h.failed_links();
  ASSERT_EQ(links.size(), rows.size());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    // The same failure reads in Chinese in the log and in English in the failed list.
    EXPECT_THAT(logs, ::testing::Contains(HasSubstr(row.logged)));
    EXPECT_THAT(links,
                ::testing::Contains(AllOf(StartsWith(url_of(row.target) + " | "), HasSubstr(row.kept))));
  }
  // A system error about a path: its text and the path.
  EngineHarness missing;
  // A save folder that does not exist makes the save fail with a system error naming the path.
  missing.settings.dl_save_dir.set(missing.dir / "gone");
  set_current_lang("zh");
  missing.run({server().url("/ok/z4.jpg")});
  set_current_lang("en");
  EXPECT_THAT(missing.ui.logs(), ::testing::Contains(HasSubstr("z4.jpg - 没有那个文件或目录: '")));
  EXPECT_THAT(missing.failed_links(), ElementsAre(HasSubstr("No such file or directory: '")));
}

// What no shape fits is shown as it is; a reason's parts are translated
// where they are known.
TEST(EngineReasons, UnknownTextsStayAsTheyAre) {
  set_current_lang("zh");
  // Text matching no known shape is returned unchanged, as is "Status " with no code after it.
  EXPECT_EQ(reason_text("SSL peer certificate was not OK"), "SSL peer certificate was not OK");
  EXPECT_EQ(reason_text("Status "), "Status ");
  EXPECT_EQ(reason_text("Recv failure: Connection reset by peer"), "接收失败: 连接被对方重置");
  // Known parts are translated while the quoted path is kept whole, even with ": " inside it.
  EXPECT_EQ(reason_text("Permission denied: '/a: b'"), "权限不够: '/a: b'");
  set_current_lang("en");
  EXPECT_EQ(reason_text("Recv failure: Connection reset by peer"), "Recv failure: Connection reset by peer");
}

}  // namespace
}  // namespace qc::test
