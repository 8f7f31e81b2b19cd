// quorvel-cli watch: a live camera fetched on a fixed schedule, each new
// picture kept under the time it was taken.
#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>

#include "base/catalogue.h"
#include "base/limits.h"
#include "base/ui_bridge.h"
#include "cli/cli_args.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/session.h"
#include "cli/split_args.h"
#include "cli/urls_command.h"
#include "download/file_name.h"
#include "download/http_fetcher.h"
#include "download/temp_file.h"
#include "download/url_list.h"
#include "download/url_template.h"
#include "video/capture_time.h"

// Last: Qt's keyword macros ("signals") must not reach the headers above.
#include <QCryptographicHash>

namespace qc::cli {
namespace {

using Clock = std::chrono::steady_clock;

struct WatchArgs {
  std::string url;
  std::string dir;
  std::int64_t every = 0;  // seconds
  std::optional<long long> count;
  std::optional<WallTime> until;  // local wall-clock time
  long long timeout_seconds = limits::kTimeout.initial;
  std::string lang = "en";
};

WatchArgs parse_watch_args(const std::vector<std::string>& args) {
  const SplitArgs split = split_args(args, {"--every", "--count", "--until", "--timeout", "--lang"}, {});
  if (split.positional.size() != 2) {
    throw UsageError("watch: expected URL and DIR, got " + std::to_string(split.positional.size()) +
                     " argument(s)");
  }
  WatchArgs w;
  w.url = split.positional[0];
  w.dir = split.positional[1];
  if (w.dir.empty()) throw UsageError("watch: DIR is empty");
  if (const auto refusal = scheme_refusal(w.url); !refusal.empty())
    throw UsageError("watch: " + refusal + ": '" + w.url + "'");
  const auto whole = [](const std::string& name, const std::string& value, long long lo, long long hi) {
    const bool digits =
        !value.empty() && value.size() <= 12 && value.find_first_not_of("0123456789") == std::string::npos;
    const long long v = digits ? std::stoll(value) : -1;
    if (v < lo || v > hi) {
      throw UsageError(name + ": expected a whole number from " + std::to_string(lo) + " to " +
                       std::to_string(hi) + ", got '" + value + "'");
    }
    return v;
  };
  for (const auto& [name, value] : split.options) {
    if (name == "--every") {
      const auto step = parse_time_step(value);
      if (!step) {
        throw UsageError("--every: expected a whole number and s, m, h or d (30s, 10m, 1h, 1d), got '" +
                         value + "'");
      }
      w.every = *step;
    } else if (name == "--count") {
      w.count = whole(name, value, 1, 1'000'000'000);
    } else if (name == "--until") {
      w.until = parse_wall_time(value);
      if (!w.until) throw UsageError("--until: expected \"YYYY-MM-DD HH:MM\", got '" + value + "'");
    } else if (name == "--timeout") {
      w.timeout_seconds = whole(name, value, limits::kTimeout.min, limits::kTimeout.max);
    } else if (name == "--lang") {
      if (value != "en" && value != "zh") throw UsageError("--lang: expected en or zh, got '" + value + "'");
      w.lang = value;
    }
  }
  if (w.every == 0) throw UsageError("watch: --every D is required (30s, 10m, 1h, 1d)");
  return w;
}

// YYYYMMDD_HHMMSS
std::string name_stem(WallTime t) {
  const WallFields f = wall_fields(t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d", f.year, f.month, f.day, f.hour, f.minute,
                f.second);
  return text;
}

bool same_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The extension for a picture: its type as the server names it, else the
// URL's own, else "jpg".
std::string extension_for(std::string_view content_type, const std::string& url) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"image/jpeg", "jpg"}, {"image/png", "png"},   {"image/webp", "webp"}, {"image/gif", "gif"},
      {"image/tiff", "tif"}, {"image/heic", "heic"}, {"image/heif", "heif"}, {"image/avif", "avif"}};
  const std::string_view type = content_type.substr(0, content_type.find(';'));
  for (const auto& [mime, ext] : kTypes) {
    if (same_nocase(type.substr(0, type.find_last_not_of(" \t") + 1), mime)) return std::string(ext);
  }
  const std::string name = get_filename(url);
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  const bool plain =
      !ext.empty() && ext.size() <= 5 &&
      ext.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") ==
          std::string::npos;
  return plain ? ext : "jpg";
}

// One answer of the camera: a 304, or a 200 streamed into a temporary file
// of the folder while its digest is taken.
class PictureWriter final : public AnswerHandler {
 public:
  PictureWriter(SaveFolder& folder, const std::atomic<bool>& stop) : file_(folder), stop_(stop) {}

  void on_header(std::string_view name, std::string_view value) override {
    if (same_nocase(name, "ETag")) etag = value;
    if (same_nocase(name, "Last-Modified")) last_modified = value;
    if (same_nocase(name, "Content-Type")) content_type = value;
  }
  bool on_status(long code) override {
    status = code;
    if (code == 304) return false;
    if (code != 200) {
      failure = "Status " + std::to_string(code);
      return false;
    }
    failure = file_.create();
    return failure.empty();
  }
  // A stop ends a fetch within a second, whatever it is waiting for.
  bool keep_going() const noexcept override { return !stop_.load(); }
  bool on_piece(std::span<const char> piece) override {
    if (stop_.load()) return false;
    failure = file_.write(piece);
    if (!failure.empty()) return false;
    hash_.addData(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
    size += static_cast<std::int64_t>(piece.size());
    return true;
  }

  QByteArray digest() { return hash_.result(); }
  TempFile& file() { return file_; }

  long status = 0;
  std::string failure;
  std::string etag, last_modified, content_type;
  std::int64_t size = 0;

 private:
  TempFile file_;
  const std::atomic<bool>& stop_;
  QCryptographicHash hash_{QCryptographicHash::Sha256};
};

class Watcher {
 public:
  Watcher(const WatchArgs& args, Console& console) : args_(args), console_(console) {}

  // Called from the signal watcher's thread.
  void request_stop() {
    {
      std::lock_guard lock(mutex_);
      stop_.store(true);
    }
    wake_.notify_all();
  }

  void run() {
    folder_.use(args_.dir);
    log(Tf("watch_start", escape_control_bytes(args_.url), args_.every));
    const auto start = Clock::now();
    const std::chrono::seconds every(args_.every);
    // --until as a point on the steady clock, so that the schedule and the
    // end are measured alike.
    std::optional<Clock::time_point> until;
    if (args_.until) {
      until = start + std::chrono::seconds(local_moment(*args_.until) - std::time(nullptr));
    }
    for (Clock::time_point tick = start;;) {
      if (until && tick > *until) break;
      fetch_once();
      ++ticks_;
      if (stop_.load() || (args_.count && ticks_ >= *args_.count)) break;
      // The next tick of the fixed schedule: a slow answer skips the ticks
      // it overran instead of shifting the ones after it.
      const auto late = Clock::now() - start;
      tick = start + every * (late / every + 1);
      if (until && tick > *until) break;
      std::unique_lock lock(mutex_);
      if (wake_.wait_until(lock, tick, [&] { return stop_.load(); })) break;
    }
  }

  std::string summary() const { return Tf("watch_summary", ticks_, saved_, unchanged_, failed_); }

 private:
  void log(const std::string& text) { console_.log_line(UiBridge::log_line(text, std::time(nullptr))); }

  void fetch_once() {
    const std::time_t fetched_at = std::time(nullptr);
    std::vector<std::string> conditions;
    if (!etag_.empty()) conditions.push_back("If-None-Match: " + etag_);
    if (!last_modified_.empty()) conditions.push_back("If-Modified-Since: " + last_modified_);
    fetcher_.set_request_headers(conditions);
    // The folder may have been created or removed since the last tick.
    folder_.use(args_.dir);

    PictureWriter writer(folder_, stop_);
    FetchOutcome outcome;
    try {
      outcome = fetcher_.get(args_.url, args_.timeout_seconds, writer);
    } catch (const std::exception& e) {
      outcome.error = e.what();
    }
    if (outcome.kind == FetchOutcome::Kind::abandoned && writer.status == 304) {
      ++unchanged_;
      log(T("watch_unchanged"));
      return;
    }
    if (outcome.kind == FetchOutcome::Kind::stopped ||
        (outcome.kind == FetchOutcome::Kind::abandoned && writer.failure.empty()))
      return;  // stopped
    if (outcome.kind != FetchOutcome::Kind::complete) {
      fail(outcome.kind == FetchOutcome::Kind::failed ? outcome.error : writer.failure);
      return;
    }
    if (writer.size == 0) {
      fail("Empty answer");
      return;
    }
    const QByteArray digest = writer.digest();
    if (digest == last_digest_) {
      remember(writer, digest);
      ++unchanged_;
      log(T("watch_unchanged"));
      return;
    }
    // Named by the server's time of the picture, else by the time of the
    // fetch, both as local wall-clock times.
    const std::time_t modified =
        writer.last_modified.empty() ? -1 : curl_getdate(writer.last_modified.c_str(), nullptr);
    const std::string stem = name_stem(local_wall_time(modified >= 0 ? modified : fetched_at).value_or(0));
    const std::string ext = extension_for(writer.content_type, args_.url);
    for (int n = 1; n < 10000; ++n) {
      const std::string name = stem + (n == 1 ? "" : "_" + std::to_string(n)) + "." + ext;
      if (folder_.has(name)) continue;  // never replaced
      if (const auto error = writer.file().save_as(name); !error.empty()) {
        fail(error);
        return;
      }
      remember(writer, digest);
      ++saved_;
      log(Tf("watch_saved", escape_control_bytes(path_in(folder_.path(), name)), writer.size));
      return;
    }
    fail(file_error(EEXIST, path_in(folder_.path(), stem + "_*." + ext)));
  }

  void remember(const PictureWriter& writer, const QByteArray& digest) {
    last_digest_ = digest;
    etag_ = writer.etag;
    last_modified_ = writer.last_modified;
  }

  void fail(const std::string& reason) {
    ++failed_;
    log(T("error") + ": " + escape_control_bytes(reason));
  }

  const WatchArgs& args_;
  Console& console_;
  HttpFetcher fetcher_;
  SaveFolder folder_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
  QByteArray last_digest_;
  std::string etag_, last_modified_;
  long long ticks_ = 0, saved_ = 0, unchanged_ = 0, failed_ = 0;
};

}  // namespace

int run_watch_command(const std::vector<std::string>& args, StopSignals& stop_signals) {
  const WatchArgs w = parse_watch_args(args);
  set_current_lang(w.lang);
  Console console(STDERR_FILENO, false);
  if (const auto reason = prepare_save_dir(w.dir); !reason.empty()) {
    console.log_line(UiBridge::log_line(T("error") + ": " + reason, std::time(nullptr)));
    return kExitJobFailed;
  }
  Watcher watcher(w, console);
  {
    const StopHandlerScope handler(stop_signals, [&watcher] { watcher.request_stop(); });
    watcher.run();
  }
  print_summary(watcher.summary());
  const int sig = stop_signals.received();
  return sig == 0 ? kExitDone : 128 + sig;
}

std::string watch_help_text() {
  return R"(
watch: fetches URL at once and then every D, and keeps each new picture in DIR
as YYYYMMDD_HHMMSS.EXT (the server's Last-Modified, else the time of the
fetch, in local time; _2, _3... when the name is taken).
  quorvel-cli watch URL DIR --every D [--count N] [--until "YYYY-MM-DD HH:MM"]
  --every D           30s, 10m, 1h, 1d; a slow answer does not shift the schedule
  --count N           end after N fetches
  --until TIME        end at this local time
  --timeout S         as for download
  A 304 answer or a picture equal to the last one saved keeps nothing; a
  failure is logged and tried again at the next tick. Ends with a summary
  line (ticks, saved, unchanged, failed); Ctrl-C, SIGTERM or SIGHUP ends it
  (130, 143, 129).
)";
}

}  // namespace qc::cli
