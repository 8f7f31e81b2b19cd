// quorvel-cli started as a child process (see support/process.h).
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace qc::test {

inline std::vector<std::string> cli_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{QC_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

class CliProcess : public Process {
 public:
  explicit CliProcess(const std::vector<std::string>& args,
                      const std::vector<std::string>& env_overrides = {}, ErrorTo error_to = ErrorTo::pipe)
      : Process(cli_argv(args), env_overrides, error_to) {}
};

inline ProcessResult run_cli(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  return run_process(cli_argv(args), env);
}

// The lines of `text`, without their line breaks.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The last line of `text`, without its line break.
inline std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

}  // namespace qc::test
