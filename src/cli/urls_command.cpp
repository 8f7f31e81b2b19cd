/*
 * Parses a URL template and an optional time range, then writes each URL the template yields to a
 * fully buffered standard output. The writing ends early at a failed write or a stop signal, and
 * the exit status comes from the signal, then the write error.
 */
#include "cli/urls_command.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/limits.h"
#include "base/safe_file.h"
#include "cli/cli_args.h"
#include "cli/commands.h"
#include "cli/split_args.h"
#include "download/url_template.h"

namespace qc::cli {

int run_urls_command(const std::vector<std::string>& args, StopSignals& signals) {
  const SplitArgs split = split_args(args, {"--from", "--to", "--every"}, {});
  if (split.positional.size() != 1) {
    throw UsageError("urls: expected one TEMPLATE, got " + std::to_string(split.positional.size()) +
                     " argument(s)");
  }
  std::optional<WallTime> from, to;
  std::optional<std::int64_t> every;
  for (const auto& [name, value] : split.options) {
    if (name == "--every") {
      every = parse_time_step(value);
      if (!every)
        throw UsageError("--every: expected a whole number and s, m, h or d (30s, 10m, 1h, 1d), got '" +
                         value + "'");
    } else {
      // Any other option is --from or --to: split_args refuses names outside its lists.
      const auto t = parse_wall_time(value);
      if (!t) throw UsageError(name + ": expected \"YYYY-MM-DD HH:MM\", got '" + value + "'");
      (name == "--from" ? from : to) = t;
    }
  }
  std::optional<TimeSequence> times;
  if (from || to || every) {
    // For example --from and --to without --every are refused.
    if (!from || !to || !every) throw UsageError("urls: --from, --to and --every go together");
    times = TimeSequence{*from, *to, *every};
  }
  std::optional<UrlTemplate> tpl;
  try {
    // A template error becomes a UsageError, so a bad template is reported as a mistyped command
    // line.
    tpl.emplace(split.positional[0], times);
  } catch (const UrlTemplateError& e) {
    throw UsageError(std::string("urls: ") + e.what());
  }

  // The list is this command's whole product: with no standard output to
  // write it to, say so rather than pour it into /dev/null and succeed.
  if (standard_descriptor_was_closed(STDOUT_FILENO)) {
    std::fprintf(stderr, "quorvel-cli: urls: standard output is closed\n");
    return kExitJobFailed;
  }
  // Ctrl-C ends a long list at the next line.
  std::atomic<bool> stop{false};
  // Held in an optional so it can be reset before reading received() and before `stop` goes out of
  // scope.
  std::optional<StopHandlerScope> handler(std::in_place, signals, [&stop] { stop.store(true); });
  // Static, as setvbuf needs the buffer to stay valid while stdout uses it, which lasts past this
  // function.
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  int write_error = 0;  // errno of the first write that failed
  // Returning false ends the list; a failed write keeps its errno.
  tpl->for_each([&](const std::string& url) {
    if (std::fwrite(url.data(), 1, url.size(), stdout) != url.size() || std::fputc('\n', stdout) == EOF) {
      write_error = errno;
      return false;
    }
    return !stop.load();
  });
  // A failed flush is recorded only when no write failed earlier, so the first error is the one
  // reported.
  if (std::fflush(stdout) != 0 && write_error == 0) write_error = errno;
  handler.reset();
  // A signal outranks any write error: Ctrl-C (SIGINT, 2) gives 130.
  if (const int sig = signals.received(); sig != 0) return 128 + sig;
  // A reader that took what it wanted and left (`| head`): the end of the
  // list, not a failure, as for any command-line tool.
  if (write_error == EPIPE) return kExitDone;
  if (write_error != 0) {
    std::fprintf(stderr, "quorvel-cli: urls: standard output: %s\n", std::strerror(write_error));
    return kExitJobFailed;
  }
  return kExitDone;
}

// The limit is read from limits::kMaxUrlsPerList, so the help always states the current one.
std::string urls_help_text() {
  return R"(
urls: prints the URLs a TEMPLATE stands for, one a line, for download to read.
  quorvel-cli urls TEMPLATE [--from "YYYY-MM-DD HH:MM" --to "YYYY-MM-DD HH:MM" --every D]
  %Y %m %d %H %M %S   the date and time of each time from --from to --to
                      inclusive, D apart (30s, 10m, 1h, 1d); %% is a "%"
  [0001-0500]         numbers, zero-padded to the first one's width
  [0-100:5]           numbers with a step; [a-z] letters
  {east,west}         each text in turn
  Several multiply out, the last varying fastest and the time slowest.
  Times are wall-clock times: a clock change neither repeats nor skips one.
  At most )" +
         std::to_string(limits::kMaxUrlsPerList) +
         R"( URLs, the most download takes from a list.
)";
}

}  // namespace qc::cli
