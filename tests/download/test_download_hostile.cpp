// The engine against servers, links and folders that mean it harm or are
// merely unlucky: malformed answers on reused connections, planted links,
// files that look like temporary ones, cut and stalled answers, slow bodies,
// a filling disk or one without a size, leftovers of killed runs, another
// run into the same folder, host names outside ASCII and control bytes in
// URLs.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "download/http_fetcher.h"
#include "download/support/download_server.h"
#include "download/support/engine_harness.h"
#include "download/support/raw_server.h"

namespace qc::test {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;
using Script = RawServer::Script;

std::string body_of(const std::string& path) { return DownloadServer::body_for(path); }

// The two ways a body is received: an unnamed file (this machine's file
// systems have them) and a named one (for file systems that don't).
using TempFiles = SaveFolder::TempFiles;
const std::vector<std::pair<TempFiles, const char*>> kTempKinds = {
    {TempFiles::unnamed_where_possible, "unnamed"}, {TempFiles::named, "named"}};

// A header block that libcurl may or may not accept, drawn from `seed`.
Script malformed_answer(unsigned seed) {
  std::mt19937 random(seed);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  static const std::vector<std::string> status_lines = {"HTTP/1.1 200 OK\r\n",
                                                        "HTTP/1.1 200\r\n",
                                                        "HTTP/1.0 200 OK\r\n",
                                                        "HTTP/1.1 2OO OK\r\n",
                                                        "HTTP/9.9 200 OK\r\n",
                                                        "HTTP/1.1 99999999999999999999 X\r\n",
                                                        "HTTP/1.1 302 Found\r\n",
                                                        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n",
                                                        "http/1.1 200 ok\n",
                                                        "HTTP/1.1 404 Not Found\r\n",
                                                        "\r\n",
                                                        "GARBAGE\r\n"};
  static const std::vector<std::string> bad_lines = {
      " X: y\r\n",  // a fold with nothing to fold: the line that crashed libcurl 7.88
      "\tX: y\r\n",
      "no colon at all\r\n",
      "X: a\rY: b\r\n",  // a lone CR
      std::string("X: nul\0here\r\n", 14),
      "Content-Length: abc\r\n",
      "Content-Length: -1\r\n",
      "Content-Length: 3\r\nContent-Length: 9\r\n",
      "Transfer-Encoding: chunked\r\n",
      "Transfer-Encoding: gzip, chunked\r\n",
      "Content-Encoding: gzip\r\n",
      "Location: http://[::1\r\n",
      "Location: \r\n",
      ": empty name\r\n",
      "X: " + std::string(120 * 1024, 'h') + "\r\n",  // over libcurl's line limit
      " \r\n",
      "Connection: close\r\n",
      "X-Fold: a\r\n  b\r\n",
  };
  std::string head = status_lines[pick(status_lines.size())];
  // The known fatal line goes first in a third of the answers.
  if (pick(3) == 0) head += " X: y\r\n";
  for (std::size_t i = pick(5); i > 0; --i) head += bad_lines[pick(bad_lines.size())];
  std::string body(pick(300), 'b');
  const bool length_given = pick(2) == 0;
  if (length_given) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (pick(4) == 0) body = "zz\r\n" + body;  // a chunk size that is no number
  Script script{RawServer::send(head + "\r\n" + body)};
  // A body without a length ends when the connection does; leaving it open
  // would only make the client wait out its timeout.
  if (!length_given || pick(2) == 0) script.push_back(RawServer::hang_up());
  return script;
}

// /good/<name>: a well-formed 200; /fuzz/<seed>/<name>: malformed_answer(seed);
// further routes per test.
Script base_route(const std::string& path) {
  if (path.starts_with("/good/")) return {RawServer::ok(body_of(path))};
  if (path.starts_with("/fuzz/")) return malformed_answer(static_cast<unsigned>(std::stoul(path.substr(6))));
  return {RawServer::send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")};
}

// Random malformed answers mixed with good ones, many threads, connections
// reused: no crash, every good answer saved whole, every URL counted once.
TEST(HostileServer, MalformedHeadersNeverCrashAndLeaveGoodAnswersWhole) {
  RawServer server(base_route);
  EngineHarness h;
  h.settings.dl_thread_count.set(8);
  h.settings.dl_timeout.set("2");
  std::vector<std::string> urls;
  std::set<std::string> good;
  constexpr int kUrls = 600;
  for (int i = 0; i < kUrls; ++i) {
    if (i % 3 == 0) {
      urls.push_back(server.url("/fuzz/" + std::to_string(i) + "/f" + std::to_string(i) + ".jpg"));
    } else {
      const std::string name = "g" + std::to_string(i) + ".jpg";
      good.insert(name);
      urls.push_back(server.url("/good/" + name));
    }
  }
  h.run(urls);

  EXPECT_EQ(h.state.processed(), kUrls);
  EXPECT_EQ(h.state.dl_skip, 0);
  for (const auto& name : good) {
    ASSERT_EQ(read_file(h.dir / name), body_of("/good/" + name)) << name;
  }
  for (const auto& name : h.dir.names()) EXPECT_FALSE(name.starts_with(TempFile::kTempPrefix)) << name;
  // Good answers kept their connections: far fewer than one per request.
  EXPECT_LT(server.connections(), kUrls * 2 / 3);
}

// The fetcher itself, the way libcurl 7.88 crashed: a folded first header
// line, then more requests. The good answers after it share one connection.
TEST(HostileServer, FetcherSurvivesFoldedHeadersAndStillReusesConnections) {
  RawServer server([](const std::string& path) -> Script {
    if (path == "/fold") return {RawServer::send("HTTP/1.1 200 OK\r\n X: y\r\nContent-Length: 2\r\n\r\nok")};
    // Two folds: a handle that read this crashed its next transfer.
    if (path == "/fold2")
      return {RawServer::send("HTTP/1.1 200 OK\r\n X: y\r\n X: y\r\n\r\nbb"), RawServer::hang_up()};
    return base_route(path);
  });
  struct Sink final : AnswerHandler {
    std::string body;
    bool on_status(long status) override { return status == 200; }
    bool on_piece(std::span<const char> piece) override {
      body.append(piece.data(), piece.size());
      return true;
    }
  };
  HttpFetcher fetcher;
  for (int round = 0; round < 3; ++round) {
    Sink bad;
    EXPECT_EQ(fetcher.get(server.url("/fold"), 5, bad).kind, FetchOutcome::Kind::failed);
    Sink spoiling;
    fetcher.get(server.url("/fold2"), 5, spoiling);
    const int connections_before = server.connections();
    for (const std::string path : {"/good/a.jpg", "/good/b.jpg", "/good/c.jpg"}) {
      Sink sink;
      EXPECT_EQ(fetcher.get(server.url(path), 5, sink).kind, FetchOutcome::Kind::complete);
      EXPECT_EQ(sink.body, body_of(path));
    }
    EXPECT_EQ(server.connections() - connections_before, 1);
  }
}

struct AnswerCase {
  std::string label;
  Script answer;
  std::string timeout;
  std::string reason;  // empty: saved
  std::chrono::seconds at_most;
};

// How an answer's status, headers and timing end a URL, and how fast.
TEST(HostileServer, StatusAndWaitsAreJudgedAsTheyHappen) {
  const std::string head_404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\n";
  const std::string body_3 = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";
  const std::vector<AnswerCase> cases = {
      {"404_cut_short",
       {RawServer::send(head_404 + std::string(50, 'x')), RawServer::hang_up()},
       "5",
       "Status 404",
       3s},
      {"404_stalls",
       {RawServer::send(head_404 + std::string(10, 'x')), RawServer::pause(30s)},
       "20",
       "Status 404",
       3s},
      {"404_headers_only_then_stall",
       {RawServer::send(head_404), RawServer::pause(30s)},
       "20",
       "Status 404",
       3s},
      // One byte every 3 s under a 5 s timeout: no wait is longer than 5 s.
      {"trickle_3s_under_5s",
       {RawServer::send("HTTP/1.1 200 OK\r\n"), RawServer::pause(3s),
        RawServer::send("Content-Length: 3\r\n\r\na"), RawServer::pause(3s), RawServer::send("b"),
        RawServer::pause(3s), RawServer::send("c")},
       "5",
       "",
       14s},
      {"body_stalls_past_timeout",
       {RawServer::send(body_3 + "a"), RawServer::pause(30s)},
       "2",
       "Timed out: no data for 2 s",
       5s},
      {"headers_stall_past_timeout",
       {RawServer::send("HTTP/1.1 200 OK\r\n"), RawServer::pause(30s)},
       "2",
       "Timed out: no data for 2 s",
       5s},
      {"header_line_of_2_mb",
       {RawServer::send("HTTP/1.1 200 OK\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n")},
       "5",
       "Response header too large",
       5s},
      {"first_header_folded",
       {RawServer::send("HTTP/1.1 200 OK\r\n X: y\r\nContent-Length: 1\r\n\r\nz")},
       "5",
       "A libcurl function was given a bad argument",
       5s},
  };
  std::vector<std::thread> runs;
  std::mutex mutex;
  std::map<std::string, std::pair<std::vector<std::string>, std::chrono::steady_clock::duration>> seen;
  RawServer server([&](const std::string& path) -> Script {
    for (const auto& c : cases) {
      if (path == "/" + c.label + ".jpg") return c.answer;
    }
    return base_route(path);
  });
  // The slow cases run side by side.
  for (const auto& c : cases) {
    runs.emplace_back([&, c] {
      EngineHarness h;
      h.settings.dl_timeout.set(c.timeout);
      const auto start = std::chrono::steady_clock::now();
      h.run({server.url("/" + c.label + ".jpg")});
      const auto took = std::chrono::steady_clock::now() - start;
      std::vector<std::string> outcome = h.failed_links();
      if (outcome.empty() && h.state.dl_success == 1 && read_file(h.dir / (c.label + ".jpg")) == "abc")
        outcome.push_back("saved");
      std::lock_guard lock(mutex);
      seen[c.label] = {outcome, took};
    });
  }
  for (auto& t : runs) t.join();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto& [outcome, took] = seen[c.label];
    ASSERT_EQ(outcome.size(), 1u);
    if (c.reason.empty()) {
      EXPECT_EQ(outcome[0], "saved");
    } else {
      EXPECT_THAT(outcome[0], HasSubstr(" | " + c.reason));
    }
    EXPECT_LE(took, c.at_most);
  }
}

struct EndlessCase {
  std::string label;
  RawHandler answer;
  std::string reason;            // under a 2 s timeout; empty: saved
  bool stoppable;                // still under way when the stop comes
  std::chrono::seconds at_most;  // under the timeout
};

// Answers that never end, or would end only after unpacking what nobody
// asked for: a 2 s timeout ends each within its bound (three timeouts for
// all that is not the body; refusals at once), and a stop ends every one
// still under way within a second, as interrupted, not failed.
TEST(HostileServer, EndlessAnswersEndByTimeoutAndByStop) {
  using std::chrono::steady_clock;
  const auto every = 500ms;
  const std::string chunked_200 = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string no_body = "Timed out: no complete answer headers within 6 s";
  const std::vector<EndlessCase> cases = {
      {"silent", [](const HttpRequest&, Connection& c) { c.pause(1h); }, "Timed out: no data for 2 s", true,
       4s},
      {"informational_blocks", endless("", "HTTP/1.1 102 Processing\r\n\r\n", every), no_body, true, 8s},
      {"header_lines", endless("HTTP/1.1 200 OK\r\n", "X-More: 1\r\n", every), no_body, true, 8s},
      {"redirect_body",
       endless("HTTP/1.1 302 Found\r\nLocation: /never.jpg\r\nTransfer-Encoding: chunked\r\n\r\n",
               "1\r\nr\r\n", every),
       no_body, true, 8s},
      {"trailers", endless(chunked_200 + "3\r\nabc\r\n0\r\n", "X-Trailer: 1\r\n", every),
       "Timed out: the answer went on for over 6 s after its body", true, 8s},
      {"gzip",
       endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "a\r\n0123456789\r\n", every),
       "Transfer-Encoding gzip refused", false, 2s},
      {"gzip_twice",
       endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: GZip ,chunked\r\n\r\n",
               "a\r\n0123456789\r\n", every),
       "Transfer-Encoding gzip refused", false, 2s},
      {"over_2_gib", endless(sized_head(200, 3'000'000'000), std::string(1024, 'x'), every),
       "Body of 3000000000 bytes refused: larger than the 2 GiB limit", false, 2s},
      // A body is never cut by the time for the rest: 9 s in all under a
      // 2 s timeout, one byte at a time.
      {"slow_body", trickle(sized_head(200, 19), "abcdefghijklmnopqrs", every), "", true, 12s},
  };
  HttpServer server;
  for (const auto& c : cases) server.raw_route("/" + c.label + "\\.jpg", c.answer);
  const auto url_of = [&](const EndlessCase& c) { return server.url("/" + c.label + ".jpg"); };

  // Under the timeout, each case in a run of its own, side by side.
  std::mutex mutex;
  std::map<std::string, std::pair<std::vector<std::string>, steady_clock::duration>> seen;
  std::vector<std::thread> runs;
  for (const auto& c : cases) {
    runs.emplace_back([&, c] {
      EngineHarness h;
      h.settings.dl_timeout.set("2");
      const auto start = steady_clock::now();
      h.run({url_of(c)});
      const auto took = steady_clock::now() - start;
      std::vector<std::string> outcome = h.failed_links();
      if (outcome.empty() && h.state.dl_success == 1)
        outcome.push_back("saved " + read_file(h.dir / (c.label + ".jpg")));
      if (!h.dir.names().empty() && h.state.dl_success == 0) outcome.push_back("a file was left");
      std::lock_guard lock(mutex);
      seen[c.label] = {outcome, took};
    });
  }
  for (auto& t : runs) t.join();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto& [outcome, took] = seen[c.label];
    ASSERT_EQ(outcome.size(), 1u) << ::testing::PrintToString(outcome);
    if (c.reason.empty()) {
      EXPECT_EQ(outcome[0], "saved abcdefghijklmnopqrs");
    } else {
      EXPECT_THAT(outcome[0], HasSubstr(" | " + c.reason));
    }
    EXPECT_LE(took, c.at_most);
  }

  // A stop, with a timeout that would take a minute: every transfer ends
  // within a second and leaves nothing, counted as interrupted.
  EngineHarness h;
  h.settings.dl_timeout.set("60");
  h.settings.dl_thread_count.set(static_cast<int>(cases.size()));
  std::vector<std::string> urls;
  std::vector<std::string> interrupted;
  for (const auto& c : cases) {
    if (!c.stoppable) continue;
    urls.push_back(url_of(c));
    interrupted.push_back("log:Interrupted: " + c.label + ".jpg");
  }
  std::map<std::string, int> hits_before;
  for (const auto& c : cases) hits_before[c.label] = server.hits("/" + c.label + ".jpg");
  ASSERT_TRUE(h.start(urls));
  const auto all_asked = [&] {
    for (const auto& c : cases) {
      if (c.stoppable && server.hits("/" + c.label + ".jpg") == hits_before[c.label]) return false;
    }
    return true;
  };
  for (const auto deadline = steady_clock::now() + 10s; !all_asked() && steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(all_asked());
  const auto stop = steady_clock::now();
  h.engine.request_stop();
  h.engine.wait();
  EXPECT_LE(steady_clock::now() - stop, 1s);
  h.ui.drain();
  EXPECT_EQ(h.state.processed(), 0);
  EXPECT_TRUE(h.failed_links().empty());
  EXPECT_TRUE(h.dir.names().empty());
  ASSERT_EQ(h.ui.results().size(), 1u);
  EXPECT_EQ(h.ui.results()[0].interrupted, static_cast<std::int64_t>(urls.size()));
  std::vector<std::string> logged;
  for (const auto& e : h.ui.events()) {
    if (e.starts_with("log:Interrupted: ")) logged.push_back(e);
  }
  EXPECT_THAT(logged, ::testing::UnorderedElementsAreArray(interrupted));
}

// Links planted in the save folder lead no write outside it, and the final
// name never becomes a link.
TEST(HostileFolder, PlantedLinksAreNeverFollowed) {
  DownloadServer server;
  struct LinkCase {
    std::string label, url_path, link_name;
    bool dangling;
    int success, fail, skip;
  };
  const std::vector<LinkCase> cases = {
      {"old_temp_name_to_file", "/ok/a.jpg", "a.jpg.tmp", false, 1, 0, 0},
      {"old_temp_name_dangling", "/ok/b.jpg", "b.jpg.tmp", true, 1, 0, 0},
      {"old_temp_name_failed_body", "/drop.jpg", "drop.jpg.tmp", false, 0, 1, 0},
      {"target_name_to_file", "/ok/c.jpg", "c.jpg", false, 0, 0, 1},
      {"target_name_dangling", "/ok/d.jpg", "d.jpg", true, 0, 0, 1},
  };
  for (const auto& [kind, kind_name] : kTempKinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind_name) + " " + c.label);
      EngineHarness h(kind);
      TempDir outside;
      const std::string victim = outside / "victim";
      if (!c.dangling) write_file(victim, "outside");
      fs::create_symlink(victim, h.dir / c.link_name);
      h.run({server.url(c.url_path)});
      EXPECT_EQ(h.state.dl_success, c.success);
      EXPECT_EQ(h.state.dl_fail, c.fail);
      EXPECT_EQ(h.state.dl_skip, c.skip);
      if (c.dangling) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << "a file was created outside";
      } else {
        EXPECT_EQ(read_file(victim), "outside");
      }
      EXPECT_TRUE(fs::is_symlink(h.dir / c.link_name));
      for (const auto& name : h.dir.names()) {
        EXPECT_FALSE(name.starts_with(TempFile::kTempPrefix)) << name;
        if (name != c.link_name) {
          EXPECT_FALSE(fs::is_symlink(h.dir / name)) << name;
        }
      }
    }
  }

  // A link that appears at the target name while the body arrives: naming
  // the file refuses it. Meanwhile the body's file has no name at all, or
  // a temporary one.
  for (const auto& [kind, kind_name] : kTempKinds) {
    SCOPED_TRACE(kind_name);
    EngineHarness h(kind);
    TempDir outside;
    write_file(outside / "victim", "outside");
    const std::string gate = std::string("/gate/") + kind_name + "/late-link.jpg";  // a gate per pass
    std::thread worker([&] { h.run({server.url(gate)}); });
    EXPECT_TRUE(server.wait_for_gate(gate));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (h.dir.files_open_by() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(h.dir.files_open_by(), 1);
    const auto while_receiving = h.dir.names();
    fs::create_symlink(outside / "victim", h.dir / "late-link.jpg");
    server.open_gate(gate);
    worker.join();
    if (kind == TempFiles::named) {
      ASSERT_EQ(while_receiving.size(), 1u);
      EXPECT_TRUE(while_receiving.begin()->starts_with(TempFile::kTempPrefix));
    } else {
      EXPECT_TRUE(while_receiving.empty());
    }
    EXPECT_THAT(h.failed_links(), ElementsAre(HasSubstr("File exists")));
    EXPECT_EQ(read_file(outside / "victim"), "outside");
    EXPECT_EQ(h.dir.names(), std::set<std::string>{"late-link.jpg"});
  }
}

// Files named like temporary ones are files like any other: never emptied,
// replaced or removed, and downloads save beside them. Only the engine's
// own kind of temporary file that nothing holds is removed (see
// StaleTemporaryFiles).
TEST(HostileFolder, FilesNamedLikeTemporaryOnesAreLeftAlone) {
  DownloadServer server;
  const std::string leftover = std::string(TempFile::kTempPrefix) + "0123456789abcdef.tmp";
  struct TmpCase {
    std::string label;
    std::vector<std::vector<std::string>> runs;  // server paths, one list per run
    std::map<std::string, std::string> before;   // files made first
    std::map<std::string, std::string> after;    // every file afterwards; "" means the served body
    int success, fail, skip;
  };
  const std::string name_252 = std::string(248, 'n') + ".jpg";
  const std::string name_255 = std::string(251, 'm') + ".jpg";
  const std::vector<TmpCase> cases = {
      {"tmp_url_then_plain_same_run",
       {{"/ok/x.jpg.tmp", "/ok/x.jpg"}},
       {},
       {{"x.jpg.tmp", ""}, {"x.jpg", ""}},
       2,
       0,
       0},
      {"tmp_url_then_plain_next_run",
       {{"/ok/y.jpg.tmp"}, {"/ok/y.jpg"}},
       {},
       {{"y.jpg.tmp", ""}, {"y.jpg", ""}},
       2,
       0,
       0},
      {"users_tmp_file_and_a_download",
       {{"/ok/holiday.jpg"}},
       {{"holiday.jpg.tmp", "my own"}},
       {{"holiday.jpg.tmp", "my own"}, {"holiday.jpg", ""}},
       1,
       0,
       0},
      {"users_tmp_file_and_a_failed_download",
       {{"/drop.jpg", "/status/404/drop.jpg"}},
       {{"drop.jpg.tmp", "my own"}},
       {{"drop.jpg.tmp", "my own"}},
       0,
       2,
       0},
      // The run's own kind of name, held by no one: a killed run's, swept.
      {"leftover_of_a_killed_run",
       {{"/ok/k.jpg"}},
       {{leftover, "half"}, {".#qc-mine.tmp", "mine"}},
       {{".#qc-mine.tmp", "mine"}, {"k.jpg", ""}},
       1,
       0,
       0},
      {"names_of_252_and_255_bytes",
       {{"/ok/" + name_252, "/ok/" + name_255}},
       {},
       {{name_252, ""}, {name_255, ""}},
       2,
       0,
       0},
  };
  for (const auto& [kind, kind_name] : kTempKinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind_name) + " " + c.label);
      EngineHarness h(kind);
      for (const auto& [name, content] : c.before) write_file(h.dir / name, content);
      for (const auto& run : c.runs) {
        std::vector<std::string> urls;
        for (const auto& path : run) urls.push_back(server.url(path));
        h.run(urls);
      }
      EXPECT_EQ(h.state.dl_success, c.success);
      EXPECT_EQ(h.state.dl_fail, c.fail);
      EXPECT_EQ(h.state.dl_skip, c.skip);
      std::set<std::string> expected_names;
      for (const auto& [name, content] : c.after) {
        expected_names.insert(name);
        EXPECT_EQ(read_file(h.dir / name),
                  content.empty() ? DownloadServer::body_for("/ok/" + name) : content)
            << name;
      }
      EXPECT_EQ(h.dir.names(), expected_names);
    }
  }
}

// The save folder removed while a body arrives and made again: that body
// fails with the reason, the next download goes into the new folder.
TEST(HostileFolder, FolderRemovedAndMadeAgainMidRun) {
  DownloadServer server;
  for (const auto& [kind, kind_name] : kTempKinds) {
    SCOPED_TRACE(kind_name);
    EngineHarness h(kind);
    const std::string gate = std::string("/gate/") + kind_name + "/gone.jpg";
    std::thread worker([&] { h.run({server.url(gate), server.url("/ok/after.jpg")}); });
    EXPECT_TRUE(server.wait_for_gate(gate));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (h.dir.files_open_by() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    fs::remove_all(h.dir.path());
    fs::create_directory(h.dir.path());
    server.open_gate(gate);
    worker.join();
    EXPECT_THAT(h.failed_links(), ElementsAre(HasSubstr("No such file or directory")));
    EXPECT_EQ(h.dir.names(), std::set<std::string>{"after.jpg"});
    EXPECT_EQ(read_file(h.dir / "after.jpg"), body_of("/ok/after.jpg"));
  }
}

// A filling disk stops a body before the file system's floor, with a reason,
// and leaves no partial file.
TEST(HostileFolder, FreeSpaceFloorStopsABodyInTime) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  RawServer server([](const std::string& path) -> Script {
    if (path == "/endless.jpg") {
      return {RawServer::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"),
              RawServer::send_forever("10000\r\n" + std::string(0x10000, 'e') + "\r\n")};
    }
    return base_route(path);
  });
  struct SpaceCase {
    std::string label, path;
    std::uint64_t total, free_beyond_floor;  // free space is the floor plus this, less what is written
    std::string reason;                      // empty: saved
    std::uint64_t floor;
  };
  const std::vector<SpaceCase> cases = {
      {"small_disk_room_left", "/good/s.jpg", 2 * 1024 * MiB, MiB, "", 256 * MiB},
      {"small_disk_full", "/good/t.jpg", 2 * 1024 * MiB, 1000, "Not enough free disk space", 256 * MiB},
      {"large_disk_one_percent", "/good/u.jpg", 100 * 1024 * MiB, 0, "Not enough free disk space",
       1024 * MiB},
      {"endless_body", "/endless.jpg", 2 * 1024 * MiB, 3 * MiB, "Not enough free disk space", 256 * MiB},
  };
  for (const auto& [kind, kind_name] : kTempKinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind_name) + " " + c.label);
      EXPECT_EQ(free_space_floor(c.total), c.floor);
      EngineHarness h(kind);
      std::uint64_t largest_written = 0;
      h.engine.set_disk_space_probe([&](int fd) -> std::optional<DiskSpace> {
        struct stat info {};
        ::fstat(fd, &info);
        const auto written = static_cast<std::uint64_t>(info.st_size);
        largest_written = std::max(largest_written, written);
        const std::uint64_t free = c.floor + c.free_beyond_floor;
        return DiskSpace{written > free ? 0 : free - written, c.total};
      });
      h.run({server.url(c.path)});
      if (c.reason.empty()) {
        EXPECT_EQ(h.state.dl_success, 1);
      } else {
        EXPECT_THAT(h.failed_links(),
                    ElementsAre(AllOf(HasSubstr(c.reason),
                                      testing::ContainsRegex("[0-9] [MG]B left, and downloads "
                                                             "always leave [0-9.]+ [MG]B free$"))));
        EXPECT_TRUE(h.dir.names().empty());
        EXPECT_LE(largest_written, c.free_beyond_floor);  // never past the floor
      }
    }
  }
}

// Holds the engine's worker until the body of `gate` has started arriving
// into its file.
void wait_for_body(DownloadServer& server, EngineHarness& h, const std::string& gate) {
  EXPECT_TRUE(server.wait_for_gate(gate));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (h.dir.files_open_by() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(h.dir.files_open_by(), 1);
}

// Named temporary files of killed runs go with the next run's first look
// at the folder; one that a live writer holds (its lock) stays, and so does
// everything not of their exact kind: links, pipes, folders, other names.
TEST(HostileFolder, StaleTemporaryFilesOfKilledRunsGoAndNothingElse) {
  DownloadServer server;
  EngineHarness h(TempFiles::named);
  TempDir outside;
  write_file(outside / "victim", "outside");
  const std::string stale = ".#qc-0123456789abcdef.tmp", held = ".#qc-fedcba9876543210.tmp";
  write_file(h.dir / stale, "half");
  write_file(h.dir / held, "being written");
  const int held_fd = ::open((h.dir / held).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held_fd, 0);
  ASSERT_EQ(hold_write_lock(held_fd), 0);
  fs::create_symlink(outside / "victim", h.dir / ".#qc-aaaaaaaaaaaaaaaa.tmp");
  fs::create_symlink(outside / "none", h.dir / ".#qc-dddddddddddddddd.tmp");
  ASSERT_EQ(::mkfifo((h.dir / ".#qc-bbbbbbbbbbbbbbbb.tmp").c_str(), 0600), 0);
  fs::create_directory(h.dir / ".#qc-cccccccccccccccc.tmp");
  for (const char* other : {".#qc-x.tmp", ".#qc-0123456789ABCDEF.tmp", ".#qc-0123456789abcde.tmp",
                            "#qc-0123456789abcdef.tmp", ".#qc-0123456789abcdef.tmp.jpg", "x.jpg.tmp"}) {
    write_file(h.dir / std::string(other), "mine");
  }
  std::set<std::string> kept = h.dir.names();
  kept.erase(stale);

  h.run({server.url("/ok/new.jpg")});
  EXPECT_EQ(h.state.dl_success, 1);
  kept.insert("new.jpg");
  EXPECT_EQ(h.dir.names(), kept);
  EXPECT_EQ(read_file(h.dir / held), "being written");
  EXPECT_EQ(read_file(outside / "victim"), "outside");

  // Its writer gone, the held one is a killed run's too.
  ::close(held_fd);
  h.run({server.url("/ok/new.jpg")});
  EXPECT_EQ(h.state.dl_skip, 1);
  kept.erase(held);
  EXPECT_EQ(h.dir.names(), kept);

  // A download's own named file holds its lock while the body arrives: the
  // sweep of another run into the folder leaves it be.
  const std::string gate = "/gate/swept/held.jpg";
  std::thread worker([&] { h.run({server.url(gate)}); });
  wait_for_body(server, h, gate);
  const int dir_fd = open_folder(h.dir.path());
  EXPECT_EQ(remove_stale_files(dir_fd, is_temp_file_name), 0);
  ::close(dir_fd);
  server.open_gate(gate);
  worker.join();
  EXPECT_EQ(h.state.dl_success, 2);
  kept.insert("held.jpg");
  EXPECT_EQ(h.dir.names(), kept);
}

// ramfs and its kind report no size: the floor can't be known there, so
// nothing is refused for it, and the log says so once per run.
TEST(HostileFolder, FileSystemWithoutASizeSkipsTheFloorAndSaysSoOnce) {
  DownloadServer server;
  EngineHarness h;
  h.settings.dl_thread_count.set(3);
  std::atomic<int> looks{0};  // asked from every pool thread
  h.engine.set_disk_space_probe([&](int) -> std::optional<DiskSpace> {
    ++looks;
    return DiskSpace{0, 0};
  });
  h.run({server.url("/ok/1.jpg"), server.url("/ok/2.jpg"), server.url("/ok/3.jpg"), server.url("/ok/4.jpg")});
  EXPECT_EQ(h.state.dl_success, 4);
  EXPECT_LE(looks, 3);  // once per thread, not per write
  const auto events = h.ui.events();
  EXPECT_EQ(
      std::count_if(events.begin(), events.end(),
                    [](const std::string& e) { return e.find("reports no size") != std::string::npos; }),
      1);
  EXPECT_THAT(events, testing::Contains(
                          "log:" + h.dir.path() +
                          ": the file system reports no size; the free-space floor is not checked there"));
}

// Another run into the same folder (another process) finishes a name while
// this one receives it: a skip, and its file stays as it is. A link that
// appears there instead still fails (PlantedLinksAreNeverFollowed).
TEST(HostileFolder, ANameAnotherRunFinishedFirstIsASkip) {
  DownloadServer server;
  for (const auto& [kind, kind_name] : kTempKinds) {
    SCOPED_TRACE(kind_name);
    EngineHarness h(kind);
    const std::string gate = std::string("/gate/raced/") + kind_name + "/raced.jpg";
    std::thread worker([&] { h.run({server.url(gate)}); });
    wait_for_body(server, h, gate);
    write_file(h.dir / "raced.jpg", "theirs");
    server.open_gate(gate);
    worker.join();
    EXPECT_EQ(h.state.dl_skip, 1);
    EXPECT_THAT(h.failed_links(), ElementsAre());
    EXPECT_EQ(read_file(h.dir / "raced.jpg"), "theirs");
    EXPECT_EQ(h.dir.names(), std::set<std::string>{"raced.jpg"});
  }
}

// A save folder that is a link to nothing is named as such, not as a
// missing file.
TEST(HostileFolder, DanglingLinkAsTheSaveFolder) {
  DownloadServer server;
  EngineHarness h;
  const std::string link = h.dir / "dang";
  fs::create_symlink(h.dir / "nowhere", link);
  h.settings.dl_save_dir.set(link);
  h.run({server.url("/ok/a.jpg")});
  EXPECT_THAT(h.failed_links(), ElementsAre(HasSubstr(" | Save folder is a broken link: '" + link + "'")));
}

// A host outside ASCII is found whatever the locale; the C locale is what a
// program that never calls setlocale runs under.
TEST(HostileInput, UnicodeHostUnderTheCLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  DownloadServer server;
  EngineHarness h;
  const std::string host_url = "http://bücher.localhost:" + std::to_string(server.port());
  h.run({host_url + "/ok/idn.jpg",
         "http://BÜCHER.localhost:" + std::to_string(server.port()) + "/ok/idn2.jpg"});
  EXPECT_THAT(h.failed_links(), ElementsAre());
  EXPECT_EQ(h.state.dl_success, 2);
  EXPECT_EQ(read_file(h.dir / "idn.jpg"), DownloadServer::body_for("/ok/idn.jpg"));
}

// Control bytes of a URL list reach the log escaped, never raw.
TEST(HostileInput, ControlBytesInUrlsAreShownEscaped) {
  EngineHarness h;
  const std::string url = "http://127.0.0.1:1/\033[2J\033[31mred\x9b.jpg";
  h.run({url});
  ASSERT_EQ(h.failed_raw(), std::vector<std::string>{url});  // kept as it is for a retry
  std::string error_line;
  for (const auto& line : h.ui.logs()) {
    if (line.starts_with("Error: ")) error_line = line;
  }
  EXPECT_THAT(error_line, HasSubstr("Error: \\x1b[2J\\x1b[31mred\\x9b.jpg - "));
  for (const char c : error_line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f);
}

}  // namespace
}  // namespace qc::test
