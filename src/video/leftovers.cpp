#include "video/leftovers.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace qc {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<pid_t> groups;
  std::vector<std::string> files;
};

// Never destroyed: a thread that ends the program may still reach it while
// static objects are being destroyed.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

template <class T>
void erase_one(std::vector<T>& list, const T& value) {
  const auto it = std::find(list.begin(), list.end(), value);
  if (it != list.end()) list.erase(it);
}

}  // namespace

void track_child_group(pid_t group) {
  std::lock_guard lock(registry().mutex);
  registry().groups.push_back(group);
}

void untrack_child_group(pid_t group) {
  std::lock_guard lock(registry().mutex);
  erase_one(registry().groups, group);
}

TrackedTempFile::TrackedTempFile(std::string path) { reset(std::move(path)); }

TrackedTempFile::~TrackedTempFile() { reset(); }

void TrackedTempFile::reset(std::string path) {
  std::lock_guard lock(registry().mutex);
  if (!path_.empty()) erase_one(registry().files, path_);
  path_ = std::move(path);
  if (!path_.empty()) registry().files.push_back(path_);
}

void end_children_and_remove_temp_files() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const pid_t group : r.groups) {
    ::kill(-group, SIGKILL);
    ::kill(group, SIGKILL);  // in case it never became a group leader
  }
  // Newest first: a folder listed before the files made in it is empty by
  // its turn, and remove() takes an empty folder as it takes a file.
  for (auto file = r.files.rbegin(); file != r.files.rend(); ++file) ::remove(file->c_str());
}

}  // namespace qc
