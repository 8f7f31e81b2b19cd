#include "download/name_owners.h"

#include <QHashFunctions>
#include <algorithm>
#include <random>
#include <utility>

namespace qc {

NameOwners::NameOwners(std::uint64_t expected_urls, std::size_t max_waiting)
    : seed_(std::random_device{}()), max_waiting_(std::max<std::size_t>(max_waiting, 1)) {
  // About 16 bits a URL, between 4 KiB and 16 MiB: few false "maybe seen"
  // for a list of distinct names.
  std::uint64_t words = 512;
  while (words < (std::uint64_t{1} << 21) && words * 64 < expected_urls * 16) words *= 2;
  bits_.assign(words, 0);
}

std::uint64_t NameOwners::hash(std::string_view name) const {
  return qHash(QByteArrayView(name.data(), static_cast<qsizetype>(name.size())), seed_);
}

void NameOwners::note(std::string_view name) {
  const std::uint64_t h = hash(name);
  const std::uint64_t bit = h % (bits_.size() * 64);
  std::uint64_t& word = bits_[bit / 64];
  const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
  if ((word & mask) != 0) repeated_.insert(h);
  word |= mask;
}

void NameOwners::noted() { std::vector<std::uint64_t>().swap(bits_); }

bool NameOwners::arrive(TaskQueue::Task& task) {
  if (!repeated_.contains(hash(task.name))) return true;
  std::lock_guard lock(mutex_);
  const auto [it, fresh] = claims_.try_emplace(task.name);
  Claim& claim = it->second;
  if (fresh) claim.first_url = task.url;
  task.shares_name = claim.first_url != task.url;
  if (claim.busy) {
    claim.waiting.push_back(std::move(task));
    ++waiting_;
    return false;
  }
  if (!claim.saved) {
    claim.busy = true;
    task.owns_name = true;
  }
  return true;
}

std::vector<TaskQueue::Task> NameOwners::finish(const TaskQueue::Task& task, bool saved) {
  std::vector<TaskQueue::Task> go;
  if (!task.owns_name) return go;
  std::lock_guard lock(mutex_);
  const auto it = claims_.find(task.name);
  if (it == claims_.end()) return go;
  Claim& claim = it->second;
  claim.busy = false;
  claim.saved = saved;
  if (saved) {
    go.assign(std::make_move_iterator(claim.waiting.begin()), std::make_move_iterator(claim.waiting.end()));
    claim.waiting.clear();
    waiting_ -= go.size();
  } else if (!claim.waiting.empty()) {
    go.push_back(std::move(claim.waiting.front()));
    claim.waiting.pop_front();
    --waiting_;
    go.back().owns_name = true;
    claim.busy = true;
  }
  return go;
}

bool NameOwners::hold_back() {
  std::lock_guard lock(mutex_);
  // A URL waits only while its name's owner is under way or due for a
  // retry, so the queue always has a task whose end lets some go.
  if (waiting_ < max_waiting_) return false;
  held_back_ = true;
  return true;
}

bool NameOwners::held_back() { return std::exchange(held_back_, false); }

}  // namespace qc
