// 2,000 URLs on 50 threads finishing together: nothing lost, both lists in
// step. Run under ThreadSanitizer too (label tsan).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>

#include "download/name_owners.h"
#include "download/support/download_server.h"
#include "download/support/engine_harness.h"
#include "download/task_queue.h"

namespace qc::test {
namespace {

TEST(EngineConcurrency, TwoThousandUrlsOnFiftyThreadsAddUpExactly) {
  DownloadServer server;
  EngineHarness h;
  h.settings.dl_thread_count.set(50);

  constexpr int kUrls = 2000;
  constexpr int kDuplicates = 100;  // the last ones repeat the first ones
  std::vector<std::string> urls;
  std::multiset<std::string> expected_failures;
  int expected_success = 0, expected_skip = 0;
  for (int i = 0; i < kUrls - kDuplicates; ++i) {
    const std::string name = "n" + std::to_string(i) + ".jpg";
    if (i % 5 == 0) {
      write_file(h.dir / name, "already here");
      urls.push_back(server.url("/ok/" + name));
    } else if (i % 7 == 0) {
      urls.push_back(server.url("/status/404/" + name));
    } else {
      urls.push_back(server.url("/ok/" + name));
    }
  }
  for (int i = 0; i < kDuplicates; ++i) urls.push_back(urls[static_cast<std::size_t>(i)]);
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const int first = static_cast<int>(i < kUrls - kDuplicates ? i : i - (kUrls - kDuplicates));
    const bool repeat = i >= kUrls - kDuplicates;
    if (first % 5 == 0) {
      ++expected_skip;
    } else if (first % 7 == 0) {
      expected_failures.insert(urls[i]);
    } else if (repeat) {
      ++expected_skip;  // the first copy's file is there when the second gets its turn
    } else {
      ++expected_success;
    }
  }

  h.run(urls);

  EXPECT_EQ(h.state.dl_success + h.state.dl_fail + h.state.dl_skip, kUrls);
  EXPECT_EQ(h.state.dl_success, expected_success);
  EXPECT_EQ(h.state.dl_skip, expected_skip);
  EXPECT_EQ(h.state.dl_fail, static_cast<std::int64_t>(expected_failures.size()));
  EXPECT_GE(h.ui.count("update"), 1);
  EXPECT_LE(h.ui.count("update"), kUrls);

  const auto links = h.failed_links();
  const auto raw = h.failed_raw();
  ASSERT_EQ(links.size(), raw.size());
  for (std::size_t i = 0; i < links.size(); ++i) EXPECT_EQ(links[i], raw[i] + " | Status 404");
  EXPECT_EQ(std::multiset<std::string>(raw.begin(), raw.end()), expected_failures);

  const auto names = h.dir.names();
  EXPECT_EQ(static_cast<std::int64_t>(names.size()), h.state.dl_success + (kUrls - kDuplicates + 4) / 5);
  for (const auto& name : names) {
    ASSERT_FALSE(name.ends_with(".tmp")) << name;
    const auto content = read_file(h.dir / name);
    EXPECT_TRUE(content == "already here" || content == DownloadServer::body_for("/ok/" + name)) << name;
  }
}

// A list of one name: while its owner is under way, the reader stops once
// the most URLs wait, and carries on when the owner is over; none is lost.
TEST(EngineConcurrency, UrlsWaitingForOneNameHoldTheReaderBack) {
  constexpr int kUrls = 1000;
  constexpr std::size_t kMaxWaiting = 8;
  NameOwners owners(kUrls, kMaxWaiting);
  for (int i = 0; i < kUrls; ++i) owners.note("same.jpg");
  owners.noted();
  std::atomic<int> read{0};
  TaskQueue queue(
      [&]() -> std::optional<TaskQueue::Task> {
        while (!owners.hold_back()) {
          if (read.load() == kUrls) return std::nullopt;
          TaskQueue::Task task;
          task.url = "http://h/" + std::to_string(read.fetch_add(1)) + "/same.jpg";
          task.name = "same.jpg";
          if (owners.arrive(task)) return task;
        }
        return std::nullopt;
      },
      [&] { return owners.held_back(); });

  const auto owner = queue.take();
  ASSERT_TRUE(owner && owner->owns_name);
  auto next = std::async(std::launch::async, [&] { return queue.take(); });
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(read.load(), 1 + static_cast<int>(kMaxWaiting));

  // The owner failed: the next URL owns the name; the reader is still held.
  queue.add_ready(owners.finish(*owner, false));
  queue.done();
  const auto second = next.get();
  ASSERT_TRUE(second && second->owns_name);
  EXPECT_LE(read.load(), 2 + static_cast<int>(kMaxWaiting));

  // It saved the name: every other URL comes out, none twice.
  queue.add_ready(owners.finish(*second, true));
  queue.done();
  std::set<std::string> urls{owner->url, second->url};
  while (auto task = queue.take()) {
    EXPECT_FALSE(task->owns_name);
    EXPECT_TRUE(urls.insert(task->url).second) << task->url;
    queue.done();
  }
  EXPECT_EQ(urls.size(), static_cast<std::size_t>(kUrls));
}

}  // namespace
}  // namespace qc::test
