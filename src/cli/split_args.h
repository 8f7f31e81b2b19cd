// Splitting a command's arguments into options and positional arguments,
// for every command of quorvel-cli alike: "--name value", "--name=value",
// flags, and "--" before positional arguments that start with a dash.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qc::cli {

struct SplitArgs {
  std::vector<std::pair<std::string, std::string>> options;  // in the order given; "" for a flag
  std::vector<std::string> positional;
};

// What an option is: absent for one the command doesn't know, else whether
// it takes a value.
using OptionKind = std::function<std::optional<bool>(const std::string& name)>;

// Splits `args` (after the command's name, which is args[0]). Throws
// UsageError for an unknown option, a missing value or a value given to a flag.
SplitArgs split_args(const std::vector<std::string>& args, const OptionKind& kind);

// The same with the options named in two lists.
SplitArgs split_args(const std::vector<std::string>& args, const std::vector<std::string>& takes_value,
                     const std::vector<std::string>& flags);

}  // namespace qc::cli
