// The tab's layout. Every build starts from the application's state, so the
// first build and a rebuild after a language switch are the same routine.
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "base/limits.h"
#include "download/download_settings.h"
#include "download/download_state.h"
#include "download/ui/download_tab.h"
#include "download/ui/download_tab_widgets.h"
#include "gui/drop_target.h"
#include "gui/label_for.h"
#include "gui/qt_text.h"
#include "gui/rate_label.h"
#include "gui/run_button.h"
#include "gui/widget_bindings.h"

namespace qc {
namespace {

using dl_tab::PaddedButton;
using dl_tab::set_width_in_chars;

constexpr int kFrameMargin = 10;

// A section of the tab with free space of `side` left and right and `above`
// above and below it.
void add_section(QVBoxLayout* tab, QWidget* section, int side, int above) {
  auto* box = new QVBoxLayout();
  box->setContentsMargins(side, above, side, above);
  box->addWidget(section);
  tab->addLayout(box);
}

}  // namespace

void DownloadTab::setup_download_ui(QWidget* parent) {
  inputs_.clear();
  auto* tab = new QVBoxLayout(parent);
  tab->setContentsMargins(0, 0, 0, 0);
  tab->setSpacing(0);
  add_section(tab, build_config_frame(parent), 10, 5);
  add_section(tab, build_params_frame(parent), 10, 5);
  add_section(tab, build_buttons_frame(parent), 10, 0);
  add_section(tab, build_progress_frame(parent), 10, 5);
  tab->addStretch(1);
  // Enter on a focused button presses it, as Space does.
  for (auto* button : parent->findChildren<QPushButton*>()) button->setAutoDefault(true);

  // States of this build, from the state of the download job.
  const RunState state = run_state();
  set_run_buttons(state);
  btn_dl_reset->setEnabled(true);
  btn_dl_export->setEnabled(!ctx_.state.dl_failed_links.empty());
  btn_dl_retry->setEnabled(state == RunState::idle && !ctx_.state.dl_failed_raw.empty());
  show_stats_label();
  // The bar and the status as the last run left them (its own maximum, not
  // one recomputed from counters that have moved on since); "ready" until
  // something was counted.
  const long long processed = ctx_.state.processed();
  if (bar_max_) {
    show_bar(*bar_max_, processed);
  } else if (const long long total = ctx_.state.dl_total_task.load(); total > 0) {
    show_bar(total + processed, processed);
  } else {
    dl_progress->setValue(0);
  }
  lbl_dl_status->setText(status_shown_ ? qs(Tf("dl_accumulated", processed)) : qT("ready"));
  refresh_rate();
  if (summary_ || summary_counting_) {
    show_summary();
  } else {
    count_summary();
  }
}

QWidget* DownloadTab::build_config_frame(QWidget* parent) {
  auto* frame = new QGroupBox(qT("dl_config"), parent);
  auto* grid = new QGridLayout(frame);
  // The frame's margin plus the 5-pixel gaps around the outer cells; the
  // second row's label keeps 5 pixels above and below.
  grid->setContentsMargins(kFrameMargin + 5, kFrameMargin, kFrameMargin + 5, kFrameMargin + 5);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(5);

  struct Row {
    const char* label;
    const char* name;
    SettingVar<std::string>& var;
    void (DownloadTab::*command)();
    DropKind drop;
  };
  const Row rows[] = {
      {"link_file", "dl_file_path", ctx_.settings.dl_file_path, &DownloadTab::select_dl_file, DropKind::file},
      {"save_dir", "dl_save_dir", ctx_.settings.dl_save_dir, &DownloadTab::select_dl_dir, DropKind::folder}};
  int r = 0;
  for (const Row& row : rows) {
    auto* label = new QLabel(qT(row.label), frame);
    grid->addWidget(label, r, 0, Qt::AlignRight | Qt::AlignVCenter);
    auto* entry = new QLineEdit(frame);
    entry->setObjectName(row.name);
    // 30 characters at least, so that a narrow window fits; wider as the
    // window grows.
    set_width_in_chars(entry, 30);
    entry->setMaximumWidth(QWIDGETSIZE_MAX);
    label_for(label, entry);
    bind_line_edit(scope_.get(), entry, row.var);
    accept_drops(entry, row.drop, false, scope_.get(),
                 [&var = row.var](const QStringList& paths) { var.set(u8(paths.front())); });
    grid->addWidget(entry, r, 1);
    auto* browse = new QPushButton(qT("browse"), frame);
    browse->setAccessibleName(qT("browse") + " " + label->text());
    QObject::connect(browse, &QPushButton::clicked, scope_.get(),
                     [this, command = row.command] { (this->*command)(); });
    grid->addWidget(browse, r, 2);
    inputs_.push_back(entry);
    inputs_.push_back(browse);
    (r == 0 ? ed_dl_file : ed_dl_save_dir) = entry;
    ++r;
  }
  // Archives laid out by time or number: the list made from a template.
  auto* make_list = new QPushButton(qT("make_url_list"), frame);
  QObject::connect(make_list, &QPushButton::clicked, scope_.get(), [this] { make_dl_file(); });
  grid->addWidget(make_list, 0, 3);
  inputs_.push_back(make_list);
  // What a run would find, under the fields it is counted from.
  lbl_dl_summary = new dl_tab::ElidedLabel(frame);
  lbl_dl_summary->setObjectName("lbl_dl_summary");
  lbl_dl_summary->setFocusPolicy(Qt::TabFocus);  // reached by Tab, read by a screen reader
  lbl_dl_summary->setAccessibleDescription(qT("dl_summary_name"));
  grid->addWidget(lbl_dl_summary, 2, 1, 1, 3);
  grid->setColumnStretch(1, 1);  // the fields take the width
  return frame;
}

QWidget* DownloadTab::build_params_frame(QWidget* parent) {
  auto* frame = new QGroupBox(qT("params"), parent);
  auto* lines = new QVBoxLayout(frame);
  lines->setContentsMargins(kFrameMargin, kFrameMargin, kFrameMargin, kFrameMargin);
  lines->setSpacing(5);
  auto* row = new QHBoxLayout();
  row->setSpacing(0);
  lines->addLayout(row);
  // Each item with its gap on both sides.
  auto add = [&row](QWidget* item, int gap) {
    row->addSpacing(gap);
    row->addWidget(item);
    row->addSpacing(gap);
  };

  auto* threads_label = new QLabel(qT("threads"), frame);
  add(threads_label, 5);
  auto* slider = new QSlider(Qt::Horizontal, frame);
  label_for(threads_label, slider);
  inputs_.push_back(slider);
  slider->setObjectName("dl_thread_count");
  slider->setRange(limits::kThreads.min, limits::kThreads.max);
  slider->setSingleStep(1);
  slider->setPageStep(1);
  slider->setFixedWidth(120);
  bind_slider(scope_.get(), slider, ctx_.settings.dl_thread_count);
  add(slider, 5);
  auto* value = new QLabel(frame);
  value->setObjectName("dl_thread_value");
  // Wide enough for "50", so the row doesn't shift as the value changes.
  value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QStringLiteral("00")));
  bind_value_label(scope_.get(), value, ctx_.settings.dl_thread_count);
  add(value, 5);
  auto* timeout_label = new QLabel(qT("timeout"), frame);
  add(timeout_label, 15);
  auto* timeout = new QLineEdit(frame);
  label_for(timeout_label, timeout);
  timeout->setObjectName("dl_timeout");
  set_width_in_chars(timeout, 5);
  bind_line_edit(scope_.get(), timeout, ctx_.settings.dl_timeout);
  ed_dl_timeout = timeout;
  inputs_.push_back(timeout);
  add(timeout, 5);
  auto* retries_label = new QLabel(qT("dl_retries"), frame);
  add(retries_label, 15);
  spn_dl_retries = new QSpinBox(frame);
  spn_dl_retries->setObjectName("dl_retries");
  spn_dl_retries->setRange(limits::kRetries.min, limits::kRetries.max);
  label_for(retries_label, spn_dl_retries);
  bind_spin_box(scope_.get(), spn_dl_retries, ctx_.settings.dl_retries);
  inputs_.push_back(spn_dl_retries.data());
  add(spn_dl_retries, 5);
  row->addStretch(1);

  // Options of the files themselves, on a row of their own.
  row = new QHBoxLayout();
  row->setSpacing(0);
  lines->addLayout(row);
  chk_dl_images_only = new QCheckBox(qT("dl_images_only"), frame);
  chk_dl_images_only->setObjectName("dl_images_only");
  bind_check_box(scope_.get(), chk_dl_images_only, ctx_.settings.dl_images_only);
  inputs_.push_back(chk_dl_images_only.data());
  add(chk_dl_images_only, 5);
  chk_dl_name_by_path = new QCheckBox(qT("dl_name_by_path"), frame);
  chk_dl_name_by_path->setObjectName("dl_name_by_path");
  bind_check_box(scope_.get(), chk_dl_name_by_path, ctx_.settings.dl_name_by_path);
  inputs_.push_back(chk_dl_name_by_path.data());
  add(chk_dl_name_by_path, 15);
  row->addStretch(1);
  return frame;
}

QWidget* DownloadTab::build_buttons_frame(QWidget* parent) {
  auto* frame = new QFrame(parent);
  auto* rows = new QVBoxLayout(frame);
  rows->setContentsMargins(kFrameMargin + 5, kFrameMargin, kFrameMargin + 5, kFrameMargin);
  rows->setSpacing(5);
  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  rows->addLayout(row);

  btn_dl_toggle = new RunButton("btn_start_dl", "btn_stop_dl", 20, 8, frame);
  btn_dl_toggle->setObjectName("btn_dl_toggle");
  btn_dl_reset = new PaddedButton(qT("btn_reset"), 5, 8, frame);
  btn_dl_retry = new PaddedButton(qT("btn_retry"), 0, 5, frame);
  btn_dl_export = new PaddedButton(qT("btn_export"), 0, 5, frame);
  QObject::connect(btn_dl_toggle, &QPushButton::clicked, scope_.get(), [this] { toggle_download(); });
  QObject::connect(btn_dl_reset, &QPushButton::clicked, scope_.get(), [this] { reset_dl_stats(); });
  QObject::connect(btn_dl_retry, &QPushButton::clicked, scope_.get(), [this] { retry_failed(); });
  QObject::connect(btn_dl_export, &QPushButton::clicked, scope_.get(), [this] { export_failed(); });
  btn_dl_open = new PaddedButton(qT("btn_open_folder"), 5, 5, frame);
  btn_dl_open->setObjectName("btn_dl_open");
  btn_dl_timelapse = new PaddedButton(qT("btn_make_timelapse"), 5, 5, frame);
  btn_dl_timelapse->setObjectName("btn_dl_timelapse");
  QObject::connect(btn_dl_open, &QPushButton::clicked, scope_.get(), [this] { open_save_folder(); });
  QObject::connect(btn_dl_timelapse, &QPushButton::clicked, scope_.get(), [this] { make_timelapse(); });
  const QList<QPushButton*> buttons = {btn_dl_toggle,    btn_dl_reset, btn_dl_open,
                                       btn_dl_timelapse, btn_dl_retry, btn_dl_export};
  // One height for the row, the tallest: the start button's and the reset
  // button's, whatever the others' padding and the fonts of their texts.
  int height = 0;
  for (QPushButton* button : buttons) {
    button->setAutoDefault(true);  // as the tab sets it; some styles draw it larger
    height = std::max(height, button->sizeHint().height());
  }
  // Two rows, the run with its failures and the files saved: one would hold
  // the window's width.
  auto* results = new QHBoxLayout();
  results->setSpacing(10);
  for (QPushButton* button : buttons) {
    button->setFixedHeight(height);
    const bool run = button != btn_dl_open && button != btn_dl_timelapse;
    (run ? row : results)->addWidget(button);
  }
  row->addStretch(1);
  results->addStretch(1);
  rows->addLayout(results);
  return frame;
}

QWidget* DownloadTab::build_progress_frame(QWidget* parent) {
  auto* frame = new QGroupBox(qT("dl_progress"), parent);
  auto* lines = new QVBoxLayout(frame);
  lines->setContentsMargins(kFrameMargin, kFrameMargin, kFrameMargin, kFrameMargin);
  lines->setSpacing(0);

  dl_progress = new QProgressBar(frame);
  dl_progress->setObjectName("dl_progress");
  dl_progress->setAccessibleName(frame->title());
  dl_progress->setOrientation(Qt::Horizontal);
  dl_progress->setTextVisible(false);
  dl_progress->setMinimumWidth(100);
  lines->addSpacing(5);
  lines->addWidget(dl_progress);
  lines->addSpacing(5);

  auto* status_line = new QHBoxLayout();
  status_line->setSpacing(0);
  lbl_dl_status = new QLabel(frame);
  status_line->addWidget(lbl_dl_status);
  status_line->addSpacing(15);
  lbl_dl_rate = make_rate_label(frame, "lbl_dl_rate");
  status_line->addWidget(lbl_dl_rate);
  status_line->addStretch(1);
  lines->addLayout(status_line);
  lbl_dl_stats = new QLabel(frame);
  lbl_dl_stats->setStyleSheet(QStringLiteral("QLabel { color: blue; }"));
  lines->addWidget(lbl_dl_stats, 0, Qt::AlignRight);
  return frame;
}

}  // namespace qc
