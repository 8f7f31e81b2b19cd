// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the test, and small-file helpers.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <set>
#include <string>

namespace qc::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Names of the entries directly inside.
  std::set<std::string> names() const;
  // How many files directly inside, named or unnamed (O_TMPFILE), process
  // `pid` holds open.
  int files_open_by(pid_t pid = ::getpid()) const;

 private:
  std::string path_;
};

// Writes `bytes` to `path`, replacing what was there.
void write_file(const std::string& path, const std::string& bytes);
// The whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace qc::test
