// Which URL of a run's list saves under each file name: the first in list
// order that has it. Decided before any URL is tried, so that neither the
// threads' timing nor a retry can hand a name to a later URL.
//
// A run looks at its list twice. While it checks and counts the list it
// notes every name (note()); names that may come more than once are kept
// apart, by a 64-bit hash of the name in a table of bits and a set of the
// hashes met twice, so that memory does not grow with a list of distinct
// names by more than about two bytes a URL. As the URLs are handed out
// (arrive()), the first URL of such a name owns it; later URLs of the name
// wait, without holding a thread, until the owner is over (finish()): if it
// saved the name, they find the file and count as skips (a different URL
// as sharing the name); if it failed, the next of them owns the name.
// At most `max_waiting` URLs wait at once: the reader holds back (see
// hold_back()) until an owner is over, so that a list of millions of URLs
// of one name does not come into memory while its owner retries.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "download/task_queue.h"

namespace qc {

class NameOwners {
 public:
  // `expected_urls` sizes the table of bits (a guess is fine).
  explicit NameOwners(std::uint64_t expected_urls, std::size_t max_waiting = 4096);

  // The first look: each URL's name in list order.
  void note(std::string_view name);
  // After the first look: the table of bits goes.
  void noted();

  // The second look, in list order: true when `task` may go now (its
  // shares_name and owns_name set), false when it waits for its name's
  // owner and is kept here.
  bool arrive(TaskQueue::Task& task);
  // `task` had its last try; `saved` when its name's file is there now.
  // The tasks that may go now.
  std::vector<TaskQueue::Task> finish(const TaskQueue::Task& task, bool saved);

  // For the reader, before it reads the next URL: true (and noted) when
  // the most URLs wait already, so the reader gives nothing for now.
  bool hold_back();
  // For the queue, when the reader gave nothing: whether that was a hold
  // back rather than the list's end (and forgets it).
  bool held_back();

 private:
  struct Claim {
    std::string first_url;  // the first URL of the list with the name
    bool busy = false;      // an owner is under way or waiting for a retry
    bool saved = false;     // an owner saved the name, or found it taken
    std::deque<TaskQueue::Task> waiting;
  };

  std::uint64_t hash(std::string_view name) const;

  std::uint64_t seed_;
  std::vector<std::uint64_t> bits_;
  std::unordered_set<std::uint64_t> repeated_;
  std::mutex mutex_;
  std::unordered_map<std::string, Claim> claims_;
  std::size_t max_waiting_;
  std::size_t waiting_ = 0;  // in every claim's waiting
  // Set and read only by the reader and the queue, under the queue's lock.
  bool held_back_ = false;
};

}  // namespace qc
