/*
 * Walks the arguments after the command's name once, sorting each into an option with its value or
 * a positional argument, and throws UsageError at the first one it can't take. The overload with
 * two lists turns them into an OptionKind lookup and hands it to the first.
 */
#include "cli/split_args.h"

#include <algorithm>

#include "cli/cli_args.h"

namespace qc::cli {

SplitArgs split_args(const std::vector<std::string>& args, const OptionKind& kind) {
  const std::string& command = args.at(0);
  SplitArgs out;
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and any word not starting with a dash are positional, as is every word after
    // "--".
    if (options_ended || a.size() < 2 || a[0] != '-') {
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_ended = true;
      continue;
    }
    std::string name = a;
    std::optional<std::string> value;
    // Only a long option splits at "=": "--to=5" gives name "--to" and value "5", while "-x=1" is
    // looked up whole.
    if (const auto eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
    }
    const std::optional<bool> takes_value = kind(name);
    if (!takes_value) throw UsageError("unknown option '" + name + "' for " + command);
    if (!*takes_value && value) throw UsageError(name + ": takes no value");
    // Without "=", the next argument is taken as the value even when it starts with a dash:
    // "--from --to" gives --from the value "--to".
    if (*takes_value && !value) {
      if (i + 1 >= args.size()) throw UsageError(name + ": missing value");
      value = args[++i];
    }
    out.options.emplace_back(name, value.value_or(""));
  }
  return out;
}

SplitArgs split_args(const std::vector<std::string>& args, const std::vector<std::string>& takes_value,
                     const std::vector<std::string>& flags) {
  const auto listed = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // The takes_value list is checked first, so a name in both lists takes a value.
  return split_args(args, [&](const std::string& name) -> std::optional<bool> {
    if (listed(takes_value, name)) return true;
    if (listed(flags, name)) return false;
    return std::nullopt;
  });
}

}  // namespace qc::cli
