// quorvel-cli watch: a live camera fetched on a fixed schedule, each new
// picture kept under the time it was taken.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "base/catalogue.h"
#include "base/limits.h"
#include "base/ui_bridge.h"
#include "cli/cli_args.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/session.h"
#include "cli/split_args.h"
#include "cli/urls_command.h"
#include "download/http_date.h"
#include "download/http_fetcher.h"
#include "download/image_sniff.h"
#include "download/temp_file.h"
#include "download/url_list.h"
#include "download/url_template.h"
#include "video/capture_time.h"

// Last: Qt's keyword macros ("signals") must not reach the headers above.
#include <QCryptographicHash>

namespace qc::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The longest interval: a year, leap day included. Far within what the
// steady clock (signed nanoseconds, about 292 years) can add to a time.
constexpr std::int64_t kMaxEvery = 366 * kSecondsPerDay;
// The furthest --until: a century ahead, for the same reason.
constexpr std::int64_t kMaxUntilAhead = 100 * 366 * kSecondsPerDay;

struct WatchArgs {
  std::string url;
  std::string dir;
  std::int64_t every = 0;  // seconds
  std::optional<long long> count;
  std::optional<std::time_t> until;  // the moment of the local wall-clock time given
  long long timeout_seconds = limits::kTimeout.initial;
  std::string lang = "en";
};

std::int64_t parse_every(const std::string& value) {
  const auto step = parse_time_step(value);
  const std::string most = "at most " + std::to_string(kMaxEvery / kSecondsPerDay) + "d (a year)";
  if (!step) {
    // A whole number too long for any interval.
    const std::string_view digits = std::string_view(value).substr(0, value.empty() ? 0 : value.size() - 1);
    const bool number = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos &&
                        digits.find_first_not_of('0') != std::string::npos &&
                        std::string_view("smhd").find(value.back()) != std::string_view::npos;
    if (number) throw UsageError("--every: " + most + ", got '" + value + "'");
    throw UsageError("--every: expected a whole number and s, m, h or d (30s, 10m, 1h, 1d), got '" + value +
                     "'");
  }
  if (*step > kMaxEvery) throw UsageError("--every: " + most + ", got '" + value + "'");
  return *step;
}

// The moment of the local wall-clock time `value` names, which must lie
// ahead of `now` and within kMaxUntilAhead of it.
std::time_t parse_until(const std::string& value, std::time_t now) {
  const auto wall = parse_wall_time(value);
  if (!wall) throw UsageError("--until: expected \"YYYY-MM-DD HH:MM\", got '" + value + "'");
  const std::time_t moment = local_moment(*wall);
  // No overflow: the moment's year is 1 to 9999, and `now` is compared, not
  // subtracted from.
  if (moment <= now) {
    throw UsageError("--until: '" + value + "' is not ahead (now is " +
                     format_wall_minutes(local_wall_time(now).value_or(0)) + ")");
  }
  if (now < moment - kMaxUntilAhead)
    throw UsageError("--until: '" + value + "' is more than 100 years ahead");
  return moment;
}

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
      w.every = parse_every(value);
    } else if (name == "--count") {
      w.count = whole(name, value, 1, 1'000'000'000);
    } else if (name == "--until") {
      w.until = parse_until(value, std::time(nullptr));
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

// The extensions of the pictures a watch saves, by the kind their bytes
// show (image_kind).
constexpr std::string_view kPictureExtensions[] = {"jpg", "png", "gif", "webp", "tif", "heic", "avif"};

// The extension for a picture whose body starts with `head`; empty when it
// is not an image.
std::string extension_for(std::string_view head) {
  const std::string kind = image_kind(head);
  if (kind == "jpeg") return "jpg";
  if (kind == "tiff") return "tif";
  if (kind == "heif") {
    const std::string_view brand = head.substr(8, 4);
    return brand == "avif" || brand == "avis" ? "avif" : "heic";
  }
  return kind;  // png, gif, webp or nothing
}

// Where a saved picture stands among the others: its time, then its
// number (1 for none, 2 for "_2"...), then its extension.
using PictureOrder = std::tuple<std::string, long, std::string>;

// The order of a name a watch gives its pictures, YYYYMMDD_HHMMSS[_N].EXT;
// nothing for any other name.
std::optional<PictureOrder> picture_order(std::string_view name) {
  const auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() < 15 || dot < 15) return std::nullopt;
  const std::string_view stem = name.substr(0, 15), ext = name.substr(dot + 1);
  if (!digits(stem.substr(0, 8)) || stem[8] != '_' || !digits(stem.substr(9, 6))) return std::nullopt;
  if (std::find(std::begin(kPictureExtensions), std::end(kPictureExtensions), ext) ==
      std::end(kPictureExtensions))
    return std::nullopt;
  long number = 1;
  if (dot > 15) {
    const std::string_view suffix = name.substr(15, dot - 15);
    if (suffix.size() < 2 || suffix.size() > 6 || suffix[0] != '_' || suffix[1] == '0' ||
        !digits(suffix.substr(1)))
      return std::nullopt;
    number = std::stol(std::string(suffix.substr(1)));
  }
  return PictureOrder{std::string(stem), number, std::string(ext)};
}

// The newest picture of a save folder: the last by picture_order among the
// names a watch gives, whoever saved it. The folder is read again only
// when it has changed since the last look (or so lately that its time may
// not show a change).
class NewestPicture {
 public:
  // Its name in the folder open as `dir_fd`; empty when there is none.
  std::string find(int dir_fd) {
    struct stat dir {};
    if (::fstat(dir_fd, &dir) != 0) return {};
    if (!known_ || dir.st_dev != device_ || dir.st_ino != inode_ || !same_time(dir.st_mtim, changed_) ||
        recent(dir.st_mtim))
      scan(dir_fd, dir);
    return name_;
  }

  // A picture saved as `name` into the folder open as `dir_fd` by this
  // process, after a find() in the same lock.
  void saved(int dir_fd, const std::string& name) {
    const auto order = picture_order(name);
    if (order && (name_.empty() || *order > order_)) {
      name_ = name;
      order_ = *order;
    }
    struct stat dir {};
    if (::fstat(dir_fd, &dir) == 0) changed_ = dir.st_mtim;
  }

 private:
  static bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
  // A folder's time moves in clock ticks of a few milliseconds: two changes
  // within one tick leave the same time.
  static bool recent(const timespec& t) { return std::time(nullptr) - t.tv_sec < 2; }

  void scan(int dir_fd, const struct stat& dir) {
    name_.clear();
    known_ = false;
    const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* entries = ::fdopendir(fd);
    if (entries == nullptr) {
      ::close(fd);
      return;
    }
    while (const dirent* entry = ::readdir(entries)) {
      const auto order = picture_order(entry->d_name);
      if (order && (name_.empty() || *order > order_)) {
        name_ = entry->d_name;
        order_ = *order;
      }
    }
    ::closedir(entries);
    known_ = true;
    device_ = dir.st_dev;
    inode_ = dir.st_ino;
    changed_ = dir.st_mtim;
  }

  bool known_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  timespec changed_{};
  std::string name_;
  PictureOrder order_;
};

// Whether file `name` of the folder open as `dir_fd` is a regular file of
// `size` bytes whose SHA-256 is `digest`. The digests of the few files last
// read are kept while the files stay as they were.
class PictureComparer {
 public:
  bool same(int dir_fd, const std::string& name, std::int64_t size, const QByteArray& digest) {
    // Not blocking: a FIFO under a picture's name must not hang the watch.
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool same = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size) {
      const Seen seen{name,
                      st.st_dev,
                      st.st_ino,
                      st.st_size,
                      st.st_mtim.tv_sec,
                      st.st_mtim.tv_nsec,
                      st.st_ctim.tv_sec,
                      st.st_ctim.tv_nsec};
      auto known = std::find_if(known_.begin(), known_.end(), [&](const auto& k) { return k.first == seen; });
      if (known == known_.end() || known->second.isEmpty()) {
        if (known == known_.end()) {
          if (known_.size() == kKept) known_.erase(known_.begin());
          known = known_.emplace(known_.end(), seen, QByteArray());
        }
        known->second = read_digest(fd);
      }
      same = !known->second.isEmpty() && known->second == digest;
    }
    ::close(fd);
    return same;
  }

 private:
  using Seen = std::tuple<std::string, dev_t, ino_t, off_t, time_t, long, time_t, long>;

  static QByteArray read_digest(int fd) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {};
      if (n == 0) break;
      hash.addData(QByteArrayView(buffer, static_cast<qsizetype>(n)));
    }
    return hash.result();
  }

  // The newest picture, the one this watch kept last and those of one name.
  static constexpr std::size_t kKept = 4;
  std::vector<std::pair<Seen, QByteArray>> known_;
};

// An exclusive lock on a save folder between the watches saving into it, so
// that two of them never both keep the same picture: best effort, held for
// at most a few seconds' wait; where the file system has no such locks,
// nothing is locked.
class FolderLock {
 public:
  FolderLock(int dir_fd, const std::atomic<bool>& stop) {
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (dir_fd >= 0 && !stop.load()) {
      if (::flock(dir_fd, LOCK_EX | LOCK_NB) == 0) {
        fd_ = dir_fd;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      if (Clock::now() > give_up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// One answer of the camera: a 304, or a 200 streamed into a temporary file
// of the folder while its digest is taken. A body that is not an image is
// refused by its first bytes.
class PictureWriter final : public AnswerHandler {
 public:
  PictureWriter(SaveFolder& folder, const std::atomic<bool>& stop) : file_(folder), stop_(stop) {}

  void on_header(std::string_view name, std::string_view value) override {
    if (same_nocase(name, "ETag")) etag = value;
    if (same_nocase(name, "Last-Modified")) last_modified = value;
  }
  bool on_answer(const AnswerHead& head) override {
    status = head.status;
    if (status == 304) return false;
    if (status != 200) {
      failure = "Status " + std::to_string(status);
      return false;
    }
    content_type_ = head.content_type;
    modified = head.last_modified;
    failure = file_.create();
    return failure.empty();
  }
  // A stop ends a fetch within a second, whatever it is waiting for.
  bool keep_going() const noexcept override { return !stop_.load(); }
  bool on_piece(std::span<const char> piece) override {
    if (stop_.load()) return false;
    if (head_.size() < kSniffBytes) {
      head_.append(piece.data(), std::min(piece.size(), kSniffBytes - head_.size()));
      if (head_.size() == kSniffBytes && !is_image()) return false;
    }
    failure = file_.write(piece);
    if (!failure.empty()) return false;
    hash_.addData(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
    size += static_cast<std::int64_t>(piece.size());
    return true;
  }

  // After a complete answer: whether the body is an image (else `failure`
  // says what it is), for a body shorter than the bytes looked at.
  bool is_image() {
    if (!extension.empty()) return true;
    extension = extension_for(head_);
    if (extension.empty())
      failure = "not an image: " + non_image_description(head_, content_type_) + " (expected " +
                std::string(kImageKindsText) + ")";
    return !extension.empty();
  }

  QByteArray digest() { return hash_.result(); }
  TempFile& file() { return file_; }

  long status = 0;
  std::string failure;
  std::string etag, last_modified;       // the validators as sent
  std::optional<std::int64_t> modified;  // Last-Modified, when readable
  std::string extension;                 // of the picture's kind, once known
  std::int64_t size = 0;

 private:
  TempFile file_;
  const std::atomic<bool>& stop_;
  std::string content_type_;
  std::string head_;  // the body's first bytes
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
    // end are measured alike (at most a century ahead: see parse_until).
    std::optional<Clock::time_point> until;
    if (args_.until) {
      until = start + std::chrono::seconds(std::max<std::int64_t>(*args_.until - std::time(nullptr), 0));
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
    if (!writer.is_image()) {
      fail(writer.failure);
      return;
    }
    // Named and dated by the server's time of the picture, else by the
    // time of the fetch, both as local wall-clock times.
    std::optional<std::int64_t> modified = writer.modified;
    std::optional<WallTime> named_at;
    if (modified && *modified - fetched_at <= kMaxServerClockAhead) named_at = local_wall_time(*modified);
    if (!named_at) {
      modified.reset();
      named_at = local_wall_time(fetched_at);
    }
    const std::string stem = name_stem(named_at.value_or(0));
    const std::string& ext = writer.extension;
    const QByteArray digest = writer.digest();

    // Compared with the newest picture of the folder, whoever saved it and
    // when, and named, in one lock: two watches of one camera never both
    // keep a picture.
    // The newest by name is not always the one kept last: a server's time
    // may go back (a clock put right, a picture older than one the folder
    // holds), and so may the local time of a fetch (the end of summer
    // time). The picture this watch kept last, and the pictures already
    // under this picture's name, are compared as well.
    const FolderLock lock(folder_.fd(), stop_);
    const auto unchanged = [&](const std::string& same_as) {
      remember(writer);
      kept_ = same_as;
      ++unchanged_;
      log(Tf("watch_same", escape_control_bytes(path_in(folder_.path(), same_as))));
    };
    for (const std::string& earlier : {newest_.find(folder_.fd()), kept_}) {
      if (!earlier.empty() && comparer_.same(folder_.fd(), earlier, writer.size, digest)) {
        unchanged(earlier);
        return;
      }
    }
    for (int n = 1; n < 10000; ++n) {
      const std::string name = stem + (n == 1 ? "" : "_" + std::to_string(n)) + "." + ext;
      if (folder_.has(name)) {  // never replaced
        if (comparer_.same(folder_.fd(), name, writer.size, digest)) {
          unchanged(name);
          return;
        }
        continue;
      }
      if (const auto error = writer.file().save_as(name, modified); !error.empty()) {
        if (writer.file().lost_to_a_file()) continue;  // taken meanwhile
        fail(error);
        return;
      }
      newest_.saved(folder_.fd(), name);
      kept_ = name;
      remember(writer);
      ++saved_;
      log(Tf("watch_saved", escape_control_bytes(path_in(folder_.path(), name)), writer.size));
      return;
    }
    fail(file_error(EEXIST, path_in(folder_.path(), stem + "_*." + ext)));
  }

  // The validators of the picture now held, for the next request's
  // conditions; one with a control byte is never sent back.
  void remember(const PictureWriter& writer) {
    etag_ = has_control_byte(writer.etag) ? std::string() : writer.etag;
    last_modified_ = has_control_byte(writer.last_modified) ? std::string() : writer.last_modified;
  }

  void fail(const std::string& reason) {
    ++failed_;
    log(T("error") + ": " + escape_control_bytes(reason));
  }

  const WatchArgs& args_;
  Console& console_;
  HttpFetcher fetcher_;
  SaveFolder folder_;
  NewestPicture newest_;
  PictureComparer comparer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
  std::string etag_, last_modified_;
  std::string kept_;  // the picture this watch saved or found unchanged last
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
fetch, in local time; _2, _3... when the name is taken). EXT is the kind the
picture's bytes show (jpg, png, gif, webp, tif, heic, avif); anything else
(a "camera offline" page) is a failure and keeps nothing. The file's time
is the one that named it.
  quorvel-cli watch URL DIR --every D [--count N] [--until "YYYY-MM-DD HH:MM"]
  --every D           30s, 10m, 1h, 1d, at most 366d; a slow answer does not
                      shift the schedule
  --count N           end after N fetches
  --until TIME        end at this local time: ahead, at most 100 years
  --timeout S         as for download
  A 304 answer or a picture equal to the newest one in DIR (saved by this
  run, an earlier one or another watch), to the one kept last or to one
  under its name keeps nothing. A failure is logged
  and tried again at the next tick. Ends with a summary line (ticks, saved,
  unchanged, failed); Ctrl-C, SIGTERM or SIGHUP ends it (130, 143, 129).
)";
}

}  // namespace qc::cli
