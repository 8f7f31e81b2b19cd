#include "download/ui/download_tab.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/limits.h"
#include "base/number_text.h"
#include "base/ui_bridge.h"
#include "download/download_engine.h"
#include "download/download_report.h"
#include "download/download_settings.h"
#include "download/file_name.h"
#include "download/ui/url_list_dialog.h"
#include "gui/dialog_service.h"
#include "gui/qt_text.h"
#include "gui/run_button.h"

namespace qc {
namespace {

#ifdef _WIN32
constexpr char kLineBreak[] = "\r\n";
#else
constexpr char kLineBreak[] = "\n";
#endif

// Qt draws a bar whose range is 0..0 as a busy indicator; an empty run with
// nothing processed before it must look finished, not busy.
void set_bar_range(QProgressBar* bar, long long maximum) {
  const int top = static_cast<int>(std::min<long long>(maximum, std::numeric_limits<int>::max()));
  bar->setRange(0, top > 0 ? top : 1);
}

// Clamped into the bar's range: Qt ignores a value outside it.
void set_bar_value(QProgressBar* bar, long long value) {
  bar->setValue(static_cast<int>(std::clamp<long long>(value, bar->minimum(), bar->maximum())));
}

constexpr double kBytesPerMegabyte = 1e6;

// The summary is counted this long after the last change of its inputs, and
// says it is counting when the count takes longer than that.
constexpr int kSummaryDelayMs = 150;
constexpr int kSummaryPatienceMs = 300;
// While a run goes on, the summary is counted again at most this often,
// and never sooner than this many times its latest count took after that
// count began: a list of millions takes seconds to read, and recounting it
// back to back would keep a core busy for the whole run.
constexpr double kSummaryDuringRunSeconds = 2.0;
constexpr double kSummaryDuringRunShare = 5.0;

}  // namespace

void DownloadTab::show_bar(long long maximum, long long value) {
  if (!dl_progress) return;
  set_bar_range(dl_progress, maximum);
  set_bar_value(dl_progress, value);
}

struct DownloadTab::SummaryLink {
  std::mutex mutex;
  // The tab's scope, which receives the results; null once the tab is gone.
  QObject* target = nullptr;
  // Raised for every new count: an older one gives up at its next look.
  std::atomic<unsigned> generation{0};
};

DownloadTab::DownloadTab(DownloadTabContext ctx)
    : ctx_(ctx),
      scope_(std::make_unique<QObject>()),
      run_(ctx.job),
      ticker_(scope_.get(), [this] { refresh_rate(); }),
      summary_link_(std::make_shared<SummaryLink>()) {
  summary_link_->target = scope_.get();
  summary_delay_ = new QTimer(scope_.get());
  summary_delay_->setSingleShot(true);
  summary_delay_->setInterval(kSummaryDelayMs);
  QObject::connect(summary_delay_, &QTimer::timeout, scope_.get(), [this] { count_summary(); });
  const auto watch = [this](auto& var) {
    const int token = var.observe([this](const auto&) { schedule_summary(); });
    unobserve_.push_back([&var, token] { var.unobserve(token); });
  };
  watch(ctx_.settings.dl_file_path);
  watch(ctx_.settings.dl_save_dir);
  watch(ctx_.settings.dl_name_by_path);
}

DownloadTab::~DownloadTab() {
  for (const auto& unobserve : unobserve_) unobserve();
  std::lock_guard lock(summary_link_->mutex);
  summary_link_->target = nullptr;
  ++summary_link_->generation;
}

void DownloadTab::schedule_summary() { summary_delay_->start(); }

void DownloadTab::count_summary() {
  summary_delay_->stop();
  summary_counted_at_ = steady_seconds();
  const unsigned generation = ++summary_link_->generation;
  const std::string file = ctx_.settings.dl_file_path.get();
  const std::string folder = ctx_.settings.dl_save_dir.get();
  const FileNaming naming = ctx_.settings.dl_name_by_path.get() ? FileNaming::path : FileNaming::last;
  if (file.empty()) {
    // Nothing to read: no thread needed.
    summary_ = ListSummary{};
    summary_counting_ = false;
    show_summary();
    return;
  }
  summary_counting_ = true;
  QTimer::singleShot(kSummaryPatienceMs, scope_.get(), [this, generation] {
    if (summary_counting_ && summary_link_->generation.load() == generation) show_summary();
  });
  QThreadPool::globalInstance()->start([link = summary_link_, tab = this, generation, file, folder, naming] {
    const auto outdated = [&] { return link->generation.load() != generation; };
    ListSummary summary = summarize_list(file, folder, naming, outdated);
    if (summary.cancelled) return;
    // Under the lock the tab can't go between the test and the post; a post
    // to its scope is dropped if the scope is deleted before it runs, and
    // the tab (which owns the scope) is only used on the UI thread.
    std::lock_guard lock(link->mutex);
    if (!link->target || outdated()) return;
    QMetaObject::invokeMethod(
        link->target,
        [tab, link, generation, summary = std::move(summary)] {
          if (link->generation.load() != generation) return;
          tab->summary_ = summary;
          tab->summary_counting_ = false;
          tab->summary_took_ = steady_seconds() - tab->summary_counted_at_;
          tab->show_summary();
        },
        Qt::QueuedConnection);
  });
}

void DownloadTab::show_summary() {
  if (!lbl_dl_summary) return;
  std::string text;
  if (summary_counting_) {
    text = T("dl_summary_counting");
  } else if (summary_) {
    const ListSummary& s = *summary_;
    switch (s.list) {
      case ListSummary::List::none:
        text = T("dl_summary_none");
        break;
      case ListSummary::List::unreadable:
        text = Tf("dl_summary_bad_list", s.list_error);
        break;
      case ListSummary::List::read:
        switch (s.folder) {
          case ListSummary::Folder::read:
            text = Tf("dl_summary", s.urls, s.present);
            break;
          case ListSummary::Folder::missing:
            text = Tf("dl_summary_no_dir", s.urls);
            break;
          case ListSummary::Folder::none:
          case ListSummary::Folder::unreadable:
            text = Tf("dl_summary_urls", s.urls);
            break;
        }
        // Said before Start, with the way out: only one URL of each name
        // would be saved.
        if (s.clashing_urls > 0) {
          text +=
              "; " + Tf(ctx_.settings.dl_name_by_path.get() ? "dl_summary_clash_path" : "dl_summary_clash",
                        s.clashing_urls, s.clashing_names);
        }
        break;
    }
  }
  lbl_dl_summary->setText(qs(text));
}

void DownloadTab::select_dl_file() {
  if (auto path = ctx_.dialogs.open_file(ctx_.root, QStringLiteral("Text Files (*.txt)"))) {
    ctx_.settings.dl_file_path.set(u8(QDir::toNativeSeparators(*path)));
  }
}

void DownloadTab::make_dl_file() {
  std::string path;
  if (make_url_list(ctx_.root, ctx_.dialogs, path)) ctx_.settings.dl_file_path.set(path);
}

void DownloadTab::select_dl_dir() {
  if (auto path = ctx_.dialogs.choose_directory(ctx_.root)) {
    ctx_.settings.dl_save_dir.set(u8(QDir::toNativeSeparators(*path)));
  }
}

void DownloadTab::toggle_download() {
  switch (run_state()) {
    case RunState::stopping:
      // Two runs never share the counters: the stopped one must end first.
      return;
    case RunState::running:
      ctx_.job.request_stop();
      run_.stop_asked();
      ctx_.bridge.log(T("req_stop_dl"));
      set_run_buttons(RunState::stopping);
      return;
    case RunState::idle:
      break;
  }
  if (ctx_.settings.dl_file_path.get().empty() || ctx_.settings.dl_save_dir.get().empty()) {
    ctx_.dialogs.error(ctx_.root, qT("error"), qT("select_file_dir"));
    return;
  }
  if (!inputs_ok()) return;
  start_run({});
}

void DownloadTab::refuse_at(QLineEdit* field, const std::string& message) {
  ctx_.dialogs.error(ctx_.root, qT("error"), qs(message));
  if (field == nullptr) return;
  field->setFocus();
  field->selectAll();
}

bool DownloadTab::inputs_ok() {
  const QFileInfo list(qs(ctx_.settings.dl_file_path.get()));
  if (!list.isFile() || !list.isReadable()) {
    refuse_at(ed_dl_file, Tf("dl_list_missing", u8(QDir::toNativeSeparators(list.filePath()))));
    return false;
  }
  return timeout_ok() && ensure_save_folder();
}

bool DownloadTab::timeout_ok() {
  const std::string timeout = ctx_.settings.dl_timeout.get();
  const IntReading seconds = read_whole_number(timeout);
  if (seconds.ok && seconds.value >= limits::kTimeout.min && seconds.value <= limits::kTimeout.max)
    return true;
  refuse_at(ed_dl_timeout, Tf("dl_bad_timeout", timeout, limits::kTimeout.min, limits::kTimeout.max));
  return false;
}

bool DownloadTab::ensure_save_folder() {
  namespace fs = std::filesystem;
  const std::string folder = ctx_.settings.dl_save_dir.get();
  const QString shown = QDir::toNativeSeparators(qs(folder));
  const auto refuse = [&](const std::string& message) {
    refuse_at(ed_dl_save_dir, message);
    return false;
  };
  std::error_code ec;
  const fs::path path = fs::u8path(folder);
  if (!fs::exists(path, ec)) {
    if (!ctx_.dialogs.ask_yes_no(ctx_.root, qT("create_dir_title"), qs(Tf("create_dir_ask", u8(shown)))))
      return false;
    fs::create_directories(path, ec);
    if (ec) return refuse(Tf("create_dir_failed", u8(shown), ec.message()));
  }
  const QFileInfo info(qs(folder));
  if (!info.isDir() || !info.isWritable()) return refuse(Tf("dir_unwritable", u8(shown)));
  return true;
}

void DownloadTab::open_save_folder() {
  if (!last_folder_.empty()) open_or_say_why(ctx_.root, ctx_.dialogs, qs(last_folder_));
}

void DownloadTab::make_timelapse() {
  if (!last_folder_.empty() && ctx_.make_timelapse) ctx_.make_timelapse(last_folder_);
}

void DownloadTab::reset_dl_stats() {
  if (ctx_.job.running()) return;
  if (!ctx_.dialogs.ask_yes_no(ctx_.root, qT("confirm"), qT("confirm_reset"))) return;
  auto& state = ctx_.state;
  state.dl_success.store(0);
  state.dl_fail.store(0);
  state.dl_skip.store(0);
  state.dl_failed_links.clear();
  state.dl_failed_raw.clear();
  if (dl_progress) dl_progress->setValue(0);
  update_dl_ui();
  ctx_.bridge.log(T("reset_done"));
  if (btn_dl_export) btn_dl_export->setEnabled(false);
  if (btn_dl_retry) btn_dl_retry->setEnabled(false);
}

void DownloadTab::update_dl_ui() {
  const long long processed = ctx_.state.processed();
  // The files a run saves change the summary: counted again now and then.
  if (!summary_counting_ && !summary_delay_->isActive() &&
      steady_seconds() - summary_counted_at_ >=
          std::max(kSummaryDuringRunSeconds, kSummaryDuringRunShare * summary_took_)) {
    summary_delay_->start();
  }
  show_stats_label();
  if (dl_progress) set_bar_value(dl_progress, processed);
  status_shown_ = true;
  if (lbl_dl_status) lbl_dl_status->setText(qs(Tf("dl_accumulated", processed)));
}

void DownloadTab::refresh_rate() {
  std::string text;
  if (files_rate_.started() && bar_max_ && run_state() == RunState::running) {
    const double now = steady_seconds();
    const auto processed = ctx_.state.processed();
    files_rate_.sample(now, static_cast<double>(processed));
    bytes_rate_.sample(now, static_cast<double>(ctx_.state.dl_bytes_received.load()));
    const auto files = files_rate_.rate();
    const auto left = files_rate_.seconds_left(static_cast<double>(*bar_max_ - processed));
    if (files && left) {
      // Skipped files count as files but bring no bytes.
      const double megabytes = bytes_rate_.rate().value_or(0.0) / kBytesPerMegabyte;
      text = Tf("dl_rate", format_one_decimal(*files), format_one_decimal(megabytes), format_duration(*left));
    }
  }
  show_rate_text(lbl_dl_rate, text);
}

std::vector<std::string> DownloadTab::urls_to_retry() const {
  namespace fs = std::filesystem;
  const std::string folder = ctx_.settings.dl_save_dir.get();
  const FileNaming naming = ctx_.settings.dl_name_by_path.get() ? FileNaming::path : FileNaming::last;
  std::unordered_set<std::string> seen;
  std::vector<std::string> urls;
  for (auto& url : ctx_.state.dl_failed_raw.copy()) {
    if (!seen.insert(url).second) continue;  // failed in more than one run
    // Saved since (by a later run): nothing to retry.
    std::error_code ec;
    if (!folder.empty() && fs::exists(fs::u8path(folder) / fs::u8path(get_filename(url, naming)), ec))
      continue;
    urls.push_back(std::move(url));
  }
  return urls;
}

void DownloadTab::retry_failed() {
  if (run_state() != RunState::idle) return;
  if (ctx_.state.dl_failed_raw.empty()) return;
  auto urls = urls_to_retry();
  if (urls.empty()) {
    ctx_.dialogs.information(ctx_.root, qT("retry_title"), qT("retry_none_left"));
    return;
  }
  if (!ctx_.dialogs.ask_yes_no(ctx_.root, qT("retry_title"), qs(Tf("retry_msg", urls.size())))) return;
  if (!timeout_ok() || (!ctx_.settings.dl_save_dir.get().empty() && !ensure_save_folder())) return;
  auto& state = ctx_.state;
  const auto raw = state.dl_failed_raw.copy();
  const auto links = state.dl_failed_links.copy();
  state.dl_failed_links.clear();
  state.dl_failed_raw.clear();
  if (!start_run(urls)) {
    // Nothing was retried: the failures stay listed.
    for (const auto& line : links) state.dl_failed_links.append(line);
    for (const auto& url : raw) state.dl_failed_raw.append(url);
    reset_dl_buttons_state();
  }
}

void DownloadTab::export_failed() {
  const auto lines = ctx_.state.dl_failed_links.copy();
  if (lines.empty()) return;
  const auto path =
      ctx_.dialogs.save_file(ctx_.root, QStringLiteral("failed.txt"), QStringLiteral("txt"), QString());
  if (!path) return;
  // One line per URL, with its latest reason, where it first failed; each
  // line ends in a line break.
  const auto raw = ctx_.state.dl_failed_raw.copy();
  const auto url_of = [&](std::size_t i) {
    if (raw.size() == lines.size()) return raw[i];
    return lines[i].substr(0, lines[i].find(" | "));
  };
  std::unordered_map<std::string, std::size_t> row_of;
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto [at, fresh] = row_of.try_emplace(url_of(i), rows.size());
    if (fresh) {
      rows.push_back(lines[i]);
    } else {
      rows[at->second] = lines[i];
    }
  }
  std::string bytes;
  for (const auto& row : rows) bytes += row + kLineBreak;
  // Written beside the target and renamed over it, so a failed write never
  // leaves a half-written export behind; directly where that is impossible.
  QSaveFile file(*path);
  file.setDirectWriteFallback(true);
  const bool written =
      file.open(QIODevice::WriteOnly) &&
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size()) &&
      file.commit();
  const QString shown = QDir::toNativeSeparators(*path);
  if (!written) {
    ctx_.dialogs.error(ctx_.root, qT("error"), shown + ": " + file.errorString());
    return;
  }
  ctx_.dialogs.information(ctx_.root, qT("exported"), qs(Tf("exported_to", rows.size(), u8(shown))));
}

void DownloadTab::finished(const DownloadResult& result) {
  run_.finished();
  ticker_.stop();
  files_rate_.clear();
  bytes_rate_.clear();
  show_rate_text(lbl_dl_rate, {});
  if (result.outcome != DownloadResult::Outcome::failed) {
    last_folder_ = u8(QFileInfo(qs(run_folder_)).absoluteFilePath());
  }
  // The run changed what the folder holds.
  count_summary();
  reset_dl_buttons_state();
  // The box says how the run ended: a stop or a failure is not "completed",
  // and neither is a run in which every URL failed.
  std::string text = download_result_message(result);
  if (result.name_clashes > 0) {
    text += "\n" + Tf("dl_name_clash", result.name_clashes);
    if (!ctx_.settings.dl_name_by_path.get()) text += "; " + T("dl_try_name_by_path");
  }
  const QString message = qs(text);
  const bool all_failed = result.outcome == DownloadResult::Outcome::completed && result.fail > 0 &&
                          result.success == 0 && result.skip == 0;
  if (result.outcome == DownloadResult::Outcome::failed) {
    ctx_.dialogs.error(ctx_.root, qT("error"), message);
  } else if (all_failed) {
    ctx_.dialogs.warning(ctx_.root, qT("warning"),
                         qs(T("dl_all_failed") + "\n" + download_run_figures(result)));
  } else {
    ctx_.dialogs.information(ctx_.root, qT("dl_complete_title"), message);
  }
}

void DownloadTab::reset_dl_buttons_state() {
  set_run_buttons(RunState::idle);
  if (!ctx_.state.dl_failed_links.empty()) {
    if (btn_dl_export) btn_dl_export->setEnabled(true);
    if (btn_dl_retry) btn_dl_retry->setEnabled(true);
  }
}

void DownloadTab::set_progress_max(long long maximum) {
  bar_max_ = maximum;
  if (dl_progress) set_bar_range(dl_progress, maximum);
  // This run's rate counts from here, where its list is loaded.
  const double now = steady_seconds();
  files_rate_.start(now, static_cast<double>(ctx_.state.processed()));
  bytes_rate_.start(now, static_cast<double>(ctx_.state.dl_bytes_received.load()));
  ticker_.start();
}

std::optional<std::string> DownloadTab::close_question() const {
  if (run_state() != RunState::running) return std::nullopt;
  const long long total = ctx_.state.dl_total_task.load();
  if (!bar_max_) return Tf("close_dl_loading", 0);
  // The bar's maximum is what was processed before this run plus its URLs.
  const long long done = std::clamp<long long>(ctx_.state.processed() - (*bar_max_ - total), 0, total);
  return Tf("close_dl", done, total, total - done);
}

void DownloadTab::show_stats_label() {
  if (!lbl_dl_stats) return;
  const auto& state = ctx_.state;
  lbl_dl_stats->setText(
      qs(Tf("dl_stats", state.dl_success.load(), state.dl_fail.load(), state.dl_skip.load())));
}

// The toggle and reset buttons for a state; export and retry are disabled
// while a run is active and left as they are otherwise.
void DownloadTab::set_run_buttons(RunState state) {
  if (btn_dl_toggle) btn_dl_toggle->show_state(state);
  for (const auto& input : inputs_) {
    if (input) input->setEnabled(state == RunState::idle);
  }
  show_after_run_buttons();
  if (btn_dl_reset) btn_dl_reset->setEnabled(state == RunState::idle);
  if (state != RunState::idle) {
    if (btn_dl_export) btn_dl_export->setEnabled(false);
    if (btn_dl_retry) btn_dl_retry->setEnabled(false);
  }
}

void DownloadTab::show_after_run_buttons() {
  const bool on = run_state() == RunState::idle && !last_folder_.empty();
  if (btn_dl_open) btn_dl_open->setEnabled(on);
  if (btn_dl_timelapse) btn_dl_timelapse->setEnabled(on && ctx_.make_timelapse);
}

bool DownloadTab::start_run(std::vector<std::string> custom_urls) {
  set_run_buttons(RunState::running);
  try {
    DownloadRequest request = make_download_request(ctx_.settings, std::move(custom_urls));
    const std::string folder = request.save_dir();
    if (ctx_.job.start(std::move(request))) {
      run_folder_ = folder;
      run_.started();
      return true;
    }
    // Refused while an earlier run's worker is alive: show that run's state.
    set_run_buttons(run_state());
    return false;
  } catch (const std::exception& e) {
    // No worker means no final step: the tab must restore itself.
    ctx_.bridge.log(T("error") + ": " + e.what());
    reset_dl_buttons_state();
    return false;
  }
}

}  // namespace qc
