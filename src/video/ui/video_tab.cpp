#include "video/ui/video_tab.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "base/number_text.h"
#include "base/ui_bridge.h"
#include "gui/dialog_service.h"
#include "gui/fold_box.h"
#include "gui/qt_text.h"
#include "gui/run_button.h"
#include "video/capture_time.h"
#include "video/image_scan.h"
#include "video/output/video_encoder.h"
#include "video/render_parts.h"
#include "video/sources/frame_source.h"
#include "video/synthesis_job.h"
#include "video/synthesis_report.h"
#include "video/time_stamp.h"
#include "video/ui/frame_browser.h"
#include "video/video_settings.h"

namespace qc {

VideoTab::VideoTab(VideoTabContext ctx)
    : ctx_(ctx), run_(ctx.job), ticker_(life_.get(), [this] { refresh_rate(); }) {}

void VideoTab::add_vid_folder() {
  const auto chosen = ctx_.dialogs.choose_directory(ctx_.root);
  if (!chosen || chosen->isEmpty()) return;
  if (ctx_.state.vid_source_folders.contains(u8(*chosen))) {
    ctx_.dialogs.information(ctx_.root, qT("error"), qT("folder_exists"));
    return;
  }
  add_folder(u8(*chosen));
}

namespace {

// The images of a folder (not its subfolders) by name and size: what a
// second copy of an archive has too.
std::set<std::pair<QString, qint64>> image_keys(const QString& folder) {
  std::set<std::pair<QString, qint64>> keys;
  // Every kind the scan takes (QDir matches them in any letter case).
  QStringList patterns;
  for (const FrameSource* source : frame_sources()) {
    for (const auto& pattern : source->patterns())
      patterns << "*" + QString::fromUtf8(pattern.ending.data(), static_cast<int>(pattern.ending.size()));
  }
  QDir dir(folder);
  for (const QFileInfo& f : dir.entryInfoList(patterns, QDir::Files | QDir::Readable, QDir::NoSort))
    keys.emplace(f.fileName(), f.size());
  return keys;
}

}  // namespace

bool VideoTab::add_folder(const std::string& folder) {
  if (run_state() != RunState::idle) return false;
  // Also for a folder listed already: its images may have changed.
  schedule_summary(true);
  if (ctx_.state.vid_source_folders.contains(folder)) return false;
  const QString added = qs(folder);
  const QString canonical = QFileInfo(added).canonicalFilePath();
  const auto listed = ctx_.state.vid_source_folders.copy();
  // The same folder by another path (a link, "..") is the same folder.
  for (const auto& other : listed) {
    if (!canonical.isEmpty() && QFileInfo(qs(other)).canonicalFilePath() == canonical) {
      ctx_.dialogs.information(ctx_.root, qT("error"), qs(Tf("folder_same_as", folder, other)));
      return false;
    }
  }
  ctx_.state.vid_source_folders.append(folder);
  if (lst_folders) lst_folders->addItem(added);
  // A copy of a listed folder would put its frames in the video twice.
  const auto keys = image_keys(added);
  for (const auto& other : listed) {
    if (keys.empty()) break;
    const auto theirs = image_keys(qs(other));
    std::size_t shared = 0;
    for (const auto& key : keys) shared += theirs.count(key);
    if (shared > 0) {
      ctx_.dialogs.warning(ctx_.root, qT("warning"), qs(Tf("folder_same_files", folder, other, shared)));
      break;
    }
  }
  return true;
}

bool VideoTab::replace_folders(const std::string& folder) {
  if (run_state() != RunState::idle) return false;
  ctx_.state.vid_source_folders.clear();
  if (lst_folders) lst_folders->clear();
  return add_folder(folder);
}

void VideoTab::open_video_folder() {
  if (last_video_.empty()) return;
  const QFileInfo video(qs(last_video_));
  const auto open_folder = [root = QPointer<QMainWindow>(ctx_.root), &dialogs = ctx_.dialogs,
                            folder = video.absolutePath()] { open_or_say_why(root, dialogs, folder); };
  if (video.exists()) {
    ctx_.dialogs.show_in_folder(video.absoluteFilePath(), open_folder);
  } else {
    open_folder();
  }
}

void VideoTab::play_video() {
  if (!last_video_.empty())
    open_or_say_why(ctx_.root, ctx_.dialogs, QFileInfo(qs(last_video_)).absoluteFilePath());
}

void VideoTab::remove_vid_folder() {
  if (!lst_folders) return;
  const auto selected = lst_folders->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  const auto topmost = std::min_element(selected.begin(), selected.end(),
                                        [](const auto& a, const auto& b) { return a.row() < b.row(); });
  const int row = topmost->row();
  const std::string folder = u8(lst_folders->item(row)->text());
  const auto folders = ctx_.state.vid_source_folders.copy();
  const auto at = std::find(folders.begin(), folders.end(), folder);
  if (at != folders.end())
    ctx_.state.vid_source_folders.remove_at(static_cast<std::size_t>(at - folders.begin()));
  delete lst_folders->takeItem(row);
  schedule_summary(true);
}

void VideoTab::clear_vid_folders() {
  ctx_.state.vid_source_folders.clear();
  if (lst_folders) lst_folders->clear();
  schedule_summary(true);
}

void VideoTab::select_vid_save() {
  const CodecFacts& facts = codec_facts(codec_setting(ctx_.settings.vid_codec.get()));
  const std::string suffix = std::string(facts.extension).substr(1);
  const QString filter = qs(std::string(facts.label) + " (*" + facts.extension + ")");
  const auto chosen = ctx_.dialogs.save_file(ctx_.root, QString(), qs(suffix), filter);
  if (chosen && !chosen->isEmpty()) ctx_.settings.vid_save_path.set(u8(*chosen));
}

void VideoTab::select_logo_file() {
  const auto chosen = ctx_.dialogs.open_file(ctx_.root, "PNG (*.png)");
  if (chosen && !chosen->isEmpty()) ctx_.settings.vid_logo_path.set(u8(*chosen));
}

void VideoTab::select_audio_file() {
  const auto chosen = ctx_.dialogs.open_file(ctx_.root, "Audio Files (*.mp3 *.wav *.aac *.m4a)");
  if (chosen && !chosen->isEmpty()) ctx_.settings.vid_audio_path.set(u8(*chosen));
}

void VideoTab::toggle_video() {
  switch (run_state()) {
    case RunState::stopping:
      return;  // the button is disabled; nothing more to ask
    case RunState::running:
      // Also when the job has just ended by itself and its result is still
      // queued: the user asked for a stop, not for a second job.
      ctx_.job.request_stop();
      run_.stop_asked();
      ctx_.bridge.log(T("req_stop_vid"));
      show_button_state();
      refresh_rate();
      return;
    case RunState::idle:
      break;
  }
  const auto refuse = [this](const char* key) { ctx_.dialogs.error(ctx_.root, qT("error"), qT(key)); };
  if (!ctx_.missing_libs.empty()) return refuse("missing_lib");
  if (ctx_.state.vid_source_folders.empty()) return refuse("missing_folder");
  if (ctx_.settings.vid_save_path.get().empty()) return refuse_at(ed_save_path, T("missing_save"));
  if (!inputs_ok()) return;
  start_job();
}

// Shows `message` (none when empty) and puts the focus on `field`.
void VideoTab::refuse_at(QWidget* field, const std::string& message) {
  if (!message.empty()) ctx_.dialogs.error(ctx_.root, qT("error"), qs(message));
  if (field == nullptr) return;
  FoldBox::reveal(field);
  field->setFocus();
  if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
}

bool VideoTab::inputs_ok() {
  const VideoSettings& s = ctx_.settings;
  // A window that does not read as times is refused here rather than
  // turned off: a video of every image is not what the user asked for.
  if (s.filter_enable.get()) {
    const std::string start = s.filter_start.get();
    const std::string end = s.filter_end.get();
    if (!parse_time_of_day(start)) {
      refuse_at(ed_filter_start, Tf("bad_time", T("time_start_field"), start));
      return false;
    }
    if (!parse_time_of_day(end)) {
      refuse_at(ed_filter_end, Tf("bad_time", T("time_end_field"), end));
      return false;
    }
  }
  // Around is read only when frames are chosen per day.
  if (s.vid_per_day.get() > 0) {
    const std::string around = s.vid_around.get();
    if (!parse_time_of_day(around)) {
      refuse_at(ed_around, Tf("bad_time", T("around_field"), around));
      return false;
    }
  }
  if (s.vid_stamp.get()) {
    const std::string format = s.vid_stamp_format.get();
    if (!is_time_stamp_format(format)) {
      refuse_at(ed_stamp_format, Tf("bad_stamp", T("stamp_format_field"), format));
      return false;
    }
    if (const auto refusal = refuse_time_stamp_format(format)) {
      refuse_at(ed_stamp_format, refusal->reason == StampRefusal::Reason::too_long
                                     ? Tf("stamp_too_long", T("stamp_format_field"), refusal->detail,
                                          kMaxStampFormatBytes, kMaxStampTextBytes)
                                     : Tf("stamp_no_glyph", T("stamp_format_field"), refusal->detail));
      return false;
    }
  }
  if (!delivery_ok()) return false;
  const auto folders = ctx_.state.vid_source_folders.copy();
  if (scan_image_folders(folders, s.vid_recursive.get()).empty()) {
    std::string names;
    for (const auto& f : folders) names += (names.empty() ? "" : "\n") + f;
    refuse_at(lst_folders, Tf("no_images_in", names));
    return false;
  }
  if (!output_ok()) return false;
  const QFileInfo output(qs(s.vid_save_path.get()));
  if (output.exists()) {
    const QString shown = QDir::toNativeSeparators(output.absoluteFilePath());
    if (!ctx_.dialogs.ask(ctx_.root, qT("replace_title"), qs(Tf("replace_video", u8(shown))),
                          DialogService::Answer::no)) {
      refuse_at(ed_save_path, {});
      return false;
    }
  }
  return true;
}

bool VideoTab::delivery_ok() {
  const VideoSettings& s = ctx_.settings;
  const std::string mode = s.vid_length_mode.get();
  if (mode == limits::kLengthModes[1] && !length_setting_seconds(s.vid_length.get())) {
    refuse_at(ed_length, Tf("bad_length", T("length_field"), s.vid_length.get()));
    return false;
  }
  if (mode == limits::kLengthModes[2] && !speedup_setting(s.vid_speedup.get())) {
    refuse_at(ed_speedup, Tf("bad_speedup", T("speedup_field"), s.vid_speedup.get()));
    return false;
  }
  // The job reads the PNG before any frame; what is plainly no file is said here.
  if (const std::string logo = s.vid_logo_path.get(); !logo.empty() && !QFileInfo(qs(logo)).isFile()) {
    refuse_at(ed_logo_path, Tf("logo_missing", u8(QDir::toNativeSeparators(qs(logo)))));
    return false;
  }
  return true;
}

bool VideoTab::output_ok() {
  VideoSettings& s = ctx_.settings;
  QFileInfo output(qs(s.vid_save_path.get()));
  // The video is in the codec's container whatever its name (MP4, or MOV
  // for ProRes): a name without an ending gets the container's, as the save
  // dialog gives it; another ending is refused.
  const CodecFacts& facts = codec_facts(codec_setting(s.vid_codec.get()));
  if (output.fileName().isEmpty() || output.isDir()) {
    refuse_at(ed_save_path, Tf("out_not_file", u8(QDir::toNativeSeparators(output.filePath()))));
    return false;
  }
  if (output.suffix().isEmpty()) {
    s.vid_save_path.set(s.vid_save_path.get() + facts.extension);
    output = QFileInfo(qs(s.vid_save_path.get()));
  } else if (("." + output.suffix()).compare(QLatin1String(facts.extension), Qt::CaseInsensitive) != 0) {
    refuse_at(ed_save_path, Tf("out_not_mp4", facts.label, QString(facts.muxer).toUpper().toStdString(),
                               facts.extension, u8(QDir::toNativeSeparators(output.filePath()))));
    return false;
  }
  const QString shown = QDir::toNativeSeparators(output.absoluteFilePath());
  // Before any question about replacing it: the music is an input.
  const QFileInfo music(qs(s.vid_audio_path.get()));
  if (!s.vid_audio_path.get().empty() && music.exists() && output.exists() &&
      music.canonicalFilePath() == output.canonicalFilePath()) {
    refuse_at(ed_save_path, Tf("out_is_music", u8(shown)));
    return false;
  }
  const QFileInfo folder(output.absolutePath());
  const std::string folder_text = u8(QDir::toNativeSeparators(folder.absoluteFilePath()));
  if (!folder.exists()) {
    // As the download tab does for its save folder.
    if (!ctx_.dialogs.ask_yes_no(ctx_.root, qT("create_dir_title"),
                                 qs(Tf("create_out_dir_ask", folder_text)))) {
      refuse_at(ed_save_path, {});
      return false;
    }
    if (!QDir().mkpath(folder.absoluteFilePath())) {
      refuse_at(ed_save_path, Tf("create_dir_failed", folder_text, "mkdir"));
      return false;
    }
  }
  if (!QFileInfo(folder.absoluteFilePath()).isDir()) {
    refuse_at(ed_save_path, Tf("out_dir_missing", folder_text));
    return false;
  }
  if (!QFileInfo(folder.absoluteFilePath()).isWritable()) {
    refuse_at(ed_save_path, Tf("dir_unwritable", folder_text));
    return false;
  }
  return true;
}

void VideoTab::start_job() {
  try {
    // The button offers a start only once the previous job's result has
    // arrived, and the job takes no start between its last post and its end.
    const auto folders = ctx_.state.vid_source_folders.copy();
    SynthesisRequest request = make_synthesis_request(ctx_.settings, folders);
    if (browser_state_) request.left_out = browser_state_->left_out_list();
    if (const auto partial = find_partial_render(request)) {
      // Continuing loses nothing and saves the frames done: the first answer.
      const int answer = ctx_.dialogs.ask_three(
          ctx_.root, qT("parts_ask_title"), qT("parts_ask"),
          qs(Tf("parts_continue", grouped_digits(partial->frames_done), grouped_digits(partial->planned))),
          qT("parts_start_over"), qT("parts_cancel"));
      if (answer == 2) return;
      request.resume = answer == 0;
    }
    // The job ignores a music path that names nothing.
    const bool music = !request.music_path.empty() && QFileInfo::exists(qs(request.music_path));
    if (ctx_.job.start(std::move(request))) {
      run_.started();
      job_has_music_ = music;
    }
    show_button_state();
  } catch (const std::system_error& e) {
    // No worker exists to end the job: the button offers a start again.
    show_button_state();
    ctx_.bridge.log(Tf("exec_err", std::string(e.what())));
    ctx_.dialogs.error(ctx_.root, qT("error"), qs(e.what()));
  }
}

void VideoTab::set_progress_range(int maximum) {
  // The status label keeps an earlier job's last text until this job's
  // first update.
  shown_.maximum = maximum;
  shown_.value = 0;
  show_progress();
  rate_.start(steady_seconds(), ctx_.state.vid_images_done.load());
  ticker_.start();
}

void VideoTab::update_vid_status(int current, int total, int written) {
  shown_.value = current;
  shown_.status = Shown::Status{current, total, written};
  show_progress();
}

std::optional<std::string> VideoTab::close_question() const {
  if (run_state() != RunState::running) return std::nullopt;
  return Tf("close_vid", shown_.status ? shown_.status->written : 0);
}

void VideoTab::show_progress() {
  if (vid_progress) {
    vid_progress->setMaximum(shown_.maximum);
    vid_progress->setValue(shown_.value);
  }
  if (!lbl_vid_status) return;
  if (const auto& s = shown_.status) {
    lbl_vid_status->setText(qs(Tf("vid_status", s->current, s->total, s->written)));
  } else {
    lbl_vid_status->setText(qT("vid_waiting"));
  }
}

void VideoTab::refresh_rate() {
  std::string text;
  // Only while the job runs: a stopping job's time left means nothing.
  if (rate_.started() && run_state() == RunState::running) {
    const int done = ctx_.state.vid_images_done.load();
    rate_.sample(steady_seconds(), done);
    const auto rate = rate_.rate();
    const auto left = rate_.seconds_left(shown_.maximum - done);
    if (rate && left) text = Tf("vid_rate", format_one_decimal(*rate), format_duration(*left));
  }
  show_rate_text(lbl_vid_rate, text);
}

void VideoTab::reset_vid_button() {
  run_.finished();
  show_button_state();
}

void VideoTab::finished(const SynthesisResult& result) {
  using Outcome = SynthesisResult::Outcome;
  ticker_.stop();
  rate_.clear();
  show_rate_text(lbl_vid_rate, {});
  if (result.total_images > 0) {
    // Where the job really ended, whatever the every-fifth-image rule
    // left unposted: the images reached and the frames written.
    const int reached = result.last_index + 1;
    shown_ = {result.total_images, reached,
              Shown::Status{reached, result.total_images, result.frames_written}};
    show_progress();
  }
  if ((result.outcome == Outcome::completed || result.outcome == Outcome::stopped) &&
      result.frames_written > 0) {
    last_video_ = result.output_path;
  }
  switch (result.outcome) {
    case Outcome::completed:
      ctx_.dialogs.information(
          ctx_.root, qT("dl_complete_title"),
          qs(Tf("op_done_msg", result.frames_written) + "\n" + synthesis_figures(result)));
      break;
    case Outcome::stopped: {
      // A partial video: said as such, in the log as in the box.
      std::string message = Tf("vid_stopped_msg", result.frames_written, std::max(result.last_index + 1, 0),
                               result.total_images);
      if (job_has_music_) message += "\n" + T("vid_music_skipped");
      ctx_.bridge.log(message);
      // The job's log says it already; the box says it too.
      if (result.resumable_frames > 0)
        message += "\n" + Tf("parts_kept", result.resumable_frames, parts_folder_for(result.output_path));
      ctx_.dialogs.information(ctx_.root, qT("vid_stopped_title"),
                               qs(message + "\n" + synthesis_figures(result)));
      break;
    }
    case Outcome::failed:
      ctx_.dialogs.error(ctx_.root, qT("error"), qs(result.failure));
      break;
    case Outcome::no_frames:  // failure says that the output was left as it was; the figures say why
      ctx_.dialogs.error(ctx_.root, qT("error"), qs(result.failure + "\n" + synthesis_figures(result)));
      break;
    case Outcome::no_images:
      break;  // the log says so; no box
  }
  reset_vid_button();
}

void VideoTab::show_button_state() {
  const RunState state = run_state();
  if (btn_vid_toggle) btn_vid_toggle->show_state(state);
  for (const auto& input : inputs_) {
    if (input) input->setEnabled(state == RunState::idle);
  }
  show_dependents();
  const bool after_run = state == RunState::idle && !last_video_.empty();
  if (btn_open_folder) btn_open_folder->setEnabled(after_run);
  if (btn_play) btn_play->setEnabled(after_run);
}

void VideoTab::show_dependents() {
  const bool idle = run_state() == RunState::idle;
  for (const auto& d : dependents_) {
    if (d.widget) d.widget->setEnabled(idle && d.wanted());
  }
}

}  // namespace qc
