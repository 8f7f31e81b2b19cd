// The tab's widgets: five blocks stacked from top to bottom.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "base/limits.h"
#include "gui/drop_target.h"
#include "gui/label_for.h"
#include "gui/qt_text.h"
#include "gui/run_button.h"
#include "gui/widget_bindings.h"
#include "video/ui/video_tab.h"
#include "video/ui/video_tab_slider.h"
#include "video/video_settings.h"

namespace qc {
namespace {

// Width of `n` digits in the widget's font: the unit of the widths below.
int chars(const QWidget* w, int n) { return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * n; }

// Adds `w` to a row with `left` and `right` pixels of space beside it.
void pack(QHBoxLayout* row, QWidget* w, int left, int right, int stretch = 0) {
  row->addSpacing(left);
  row->addWidget(w, stretch);
  row->addSpacing(right);
}

QHBoxLayout* new_row(QVBoxLayout* frame, int above_below) {
  auto* row = new QHBoxLayout();
  row->setSpacing(0);
  row->setContentsMargins(0, above_below, 0, above_below);
  frame->addLayout(row);
  return row;
}

// A labelled frame stretched over the tab's width, 10 pixels from its sides.
QVBoxLayout* new_frame(QVBoxLayout* page, QWidget* parent, const char* key) {
  auto* box = new QGroupBox(qT(key), parent);
  box->setObjectName(key);
  auto* inner = new QVBoxLayout(box);
  inner->setContentsMargins(10, 10, 10, 10);
  inner->setSpacing(0);
  auto* outer = new QVBoxLayout();
  outer->setContentsMargins(10, 5, 10, 5);
  outer->addWidget(box);
  page->addLayout(outer);
  return inner;
}

QLabel* grey_label(const char* key, QWidget* parent) {
  auto* label = new QLabel(qT(key), parent);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor("gray"));
  label->setPalette(palette);
  return label;
}

QPushButton* button(const QObject* owner, const char* key, QWidget* parent, std::function<void()> command) {
  auto* b = new QPushButton(qT(key), parent);
  b->setObjectName(key);
  QObject::connect(b, &QPushButton::clicked, owner, [command = std::move(command)] { command(); });
  return b;
}

QLineEdit* time_field(const QObject* owner, SettingVar<std::string>& var, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setFixedWidth(chars(edit, 8) + 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 6);
  bind_line_edit(owner, edit, var);
  return edit;
}

}  // namespace

void VideoTab::show_folders() {
  if (!lst_folders) return;
  lst_folders->clear();
  for (const auto& folder : ctx_.state.vid_source_folders.copy()) lst_folders->addItem(qs(folder));
  lst_folders->setCurrentRow(-1);
  lst_folders->clearSelection();
}

void VideoTab::setup_video_ui(QWidget* parent) {
  inputs_.clear();
  auto* page = new QVBoxLayout(parent);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  build_source_frame(page, parent);
  build_output_frame(page, parent);
  build_filter_frame(page, parent);
  build_params_frame(page, parent);
  build_action_row(page, parent);
  page->addStretch(1);
  // Enter on a focused button presses it, as Space does.
  for (auto* b : parent->findChildren<QPushButton*>()) b->setAutoDefault(true);
  // Everything above the action row is read by a job at its start.
  for (auto* box : parent->findChildren<QGroupBox*>()) {
    for (auto* w : box->findChildren<QWidget*>()) {
      if (w->focusPolicy() != Qt::NoFocus) inputs_.push_back(w);
    }
  }

  watch_inputs(parent);

  show_button_state();
  show_progress();
  refresh_rate();
  show_summary();
  schedule_summary();
}

// The source folders, with their add, remove and clear buttons, and the
// summary of what a run would make of them.
void VideoTab::build_source_frame(QVBoxLayout* page, QWidget* parent) {
  const QObject* owner = life_.get();
  auto* source = new_frame(page, parent, "vid_source");
  auto* list_row = new_row(source, 0);
  lst_folders = new QListWidget(parent);
  lst_folders->setObjectName("lst_folders");
  lst_folders->setAccessibleName(qT("folder_list"));
  accept_drops(lst_folders->viewport(), DropKind::folder, true, owner, [this](const QStringList& paths) {
    for (const auto& path : paths) add_folder(u8(path));
  });
  lst_folders->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lst_folders->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  const int row_height = lst_folders->fontMetrics().height() + 2;
  // Three rows: the summary below names each folder again with its figures.
  lst_folders->setFixedHeight(3 * row_height + 2 * lst_folders->frameWidth());
  show_folders();
  list_row->addWidget(lst_folders, 1);
  auto* folder_buttons = new_row(source, 5);
  pack(folder_buttons, button(owner, "btn_add_folder", parent, [this] { add_vid_folder(); }), 2, 2);
  pack(folder_buttons, button(owner, "btn_rm_folder", parent, [this] { remove_vid_folder(); }), 2, 2);
  pack(folder_buttons, button(owner, "btn_clear_list", parent, [this] { clear_vid_folders(); }), 2, 2);
  folder_buttons->addStretch(1);
  build_summary_row(source, parent);
}

// The output file and the music, each a label, a field and a browse button.
void VideoTab::build_output_frame(QVBoxLayout* page, QWidget* parent) {
  VideoSettings& s = ctx_.settings;
  const QObject* owner = life_.get();
  auto* output = new_frame(page, parent, "out_settings");
  std::vector<QLabel*> path_labels;
  const auto path_row = [&](const char* key, SettingVar<std::string>& var, std::function<void()> browse) {
    auto* row = new_row(output, 2);
    auto* label = new QLabel(qT(key), parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    path_labels.push_back(label);
    row->addWidget(label);
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(key);
    label_for(label, edit);
    bind_line_edit(owner, edit, var);
    pack(row, edit, 5, 5, 1);
    auto* browse_button = button(owner, "browse", parent, std::move(browse));
    browse_button->setAccessibleName(qT("browse") + " " + label->text());
    row->addWidget(browse_button);
    return edit;
  };
  ed_save_path = path_row("save_vid", s.vid_save_path, [this] { select_vid_save(); });
  ed_audio_path = path_row("bg_music", s.vid_audio_path, [this] { select_audio_file(); });
  // A dropped music file replaces the field's text.
  accept_drops(ed_audio_path, DropKind::file, false, owner,
               [&var = s.vid_audio_path](const QStringList& paths) { var.set(u8(paths.front())); });
  // 18 characters wide; a longer text widens both labels alike, so the two
  // fields still start at the same place.
  int label_width = chars(path_labels.front(), 18);
  for (auto* label : path_labels) label_width = std::max(label_width, label->sizeHint().width());
  for (auto* label : path_labels) label->setFixedWidth(label_width);
}

// The capture-time window.
void VideoTab::build_filter_frame(QVBoxLayout* page, QWidget* parent) {
  VideoSettings& s = ctx_.settings;
  const QObject* owner = life_.get();
  auto* filter = new_frame(page, parent, "time_filter");
  auto* filter_row = new_row(filter, 0);
  auto* enable = new QCheckBox(qT("enable_filter"), parent);
  bind_check_box(owner, enable, s.filter_enable);
  pack(filter_row, enable, 5, 5);
  auto* keep = new QLabel(qT("keep_time"), parent);
  pack(filter_row, keep, 5, 5);
  ed_filter_start = time_field(owner, s.filter_start, parent);
  ed_filter_start->setObjectName("filter_start");
  ed_filter_start->setAccessibleName(qT("time_start_field"));
  keep->setBuddy(ed_filter_start);  // both fields keep their own names
  pack(filter_row, ed_filter_start, 2, 2);
  pack(filter_row, new QLabel(qT("to"), parent), 2, 2);
  ed_filter_end = time_field(owner, s.filter_end, parent);
  ed_filter_end->setObjectName("filter_end");
  ed_filter_end->setAccessibleName(qT("time_end_field"));
  pack(filter_row, ed_filter_end, 2, 2);
  pack(filter_row, grey_label("time_fmt", parent), 5, 5);
  filter_row->addStretch(1);
}

// The synthesis parameters, one row per group of related controls.
void VideoTab::build_params_frame(QVBoxLayout* page, QWidget* parent) {
  VideoSettings& s = ctx_.settings;
  const QObject* owner = life_.get();
  auto* params = new_frame(page, parent, "syn_params");
  auto* row1 = new_row(params, 5);
  auto* fps_label = new QLabel(qT("fps"), parent);
  pack(row1, fps_label, 5, 5);
  sld_fps = new ValueSlider(
      limits::kFps.min, limits::kFps.max, [](int v) { return QString::number(v); }, parent);
  sld_fps->setFixedWidth(100);
  bind_slider(owner, sld_fps->slider(), s.vid_fps);
  label_for(fps_label, sld_fps->slider());
  pack(row1, sld_fps, 5, 5);
  auto* fps_value = new QLabel(parent);
  fps_value->setMinimumWidth(chars(fps_value, 3));
  bind_value_label(owner, fps_value, s.vid_fps);
  pack(row1, fps_value, 2, 2);
  auto* res_label = new QLabel(qT("res"), parent);
  pack(row1, res_label, 30, 5);
  auto* resolution = new QComboBox(parent);
  label_for(res_label, resolution);
  resolution->setObjectName("vid_resolution");
  for (const auto& choice : limits::kResolutions) resolution->addItem(qs(choice.text));
  resolution->setMinimumWidth(chars(resolution, 15));
  bind_combo_box(owner, resolution, s.vid_resolution);
  pack(row1, resolution, 5, 5);
  row1->addStretch(1);

  auto* row2 = new_row(params, 10);
  auto* quality_label = new QLabel(qT("quality"), parent);
  pack(row2, quality_label, 5, 5);
  sld_quality = new ValueSlider(
      limits::kCrf.min, limits::kCrf.max, [](int v) { return QString::number(v); }, parent);
  // Lower values mean better quality: the best end is on the right.
  sld_quality->slider()->setInvertedAppearance(true);
  sld_quality->slider()->setInvertedControls(true);  // arrow keys move the handle the way they point
  sld_quality->setFixedWidth(100);
  bind_slider(owner, sld_quality->slider(), s.vid_quality);
  label_for(quality_label, sld_quality->slider());
  pack(row2, sld_quality, 5, 5);
  auto* deflicker = new QCheckBox(qT("deflicker"), parent);
  bind_check_box(owner, deflicker, s.vid_deflicker);
  pack(row2, deflicker, 30, 5);
  row2->addStretch(1);

  auto* row3 = new_row(params, 5);
  auto* stabilize = new QCheckBox(qT("stabilize"), parent);
  bind_check_box(owner, stabilize, s.vid_stabilize);
  pack(row3, stabilize, 5, 5);
  pack(row3, grey_label("stabilize_tip", parent), 5, 5);
  auto* crop_label = new QLabel(qT("crop"), parent);
  pack(row3, crop_label, 20, 2);
  // The slider's whole steps are hundredths of the ratio (bind_hundredths_slider).
  static_assert(limits::kCropStep == 0.01);
  sld_crop = new ValueSlider(
      to_hundredths(limits::kCrop.min), to_hundredths(limits::kCrop.max),
      [](int v) { return QString::number(v / 100.0, 'f', 2); }, parent);
  sld_crop->setFixedWidth(100);
  bind_hundredths_slider(owner, sld_crop->slider(), s.vid_crop_ratio);
  label_for(crop_label, sld_crop->slider());
  pack(row3, sld_crop, 2, 2);
  row3->addStretch(1);

  auto* row4 = new_row(params, 5);
  auto* look_ahead = new QCheckBox(qT("look_ahead"), parent);
  look_ahead->setObjectName("vid_look_ahead");
  bind_check_box(owner, look_ahead, s.vid_look_ahead);
  pack(row4, look_ahead, 5, 5);
  pack(row4, grey_label("look_ahead_tip", parent), 5, 5);
  row4->addStretch(1);
}

// Start/stop, progress and status.
void VideoTab::build_action_row(QVBoxLayout* page, QWidget* parent) {
  const QObject* owner = life_.get();
  auto* action = new QHBoxLayout();
  action->setSpacing(0);
  action->setContentsMargins(10, 10, 10, 10);
  page->addLayout(action);
  // 20 pixels more on the left and right of the text, 10 above and below.
  btn_vid_toggle = new RunButton("btn_start_vid", "btn_stop_vid", 20, 10, parent);
  btn_vid_toggle->setObjectName("btn_vid_toggle");
  QObject::connect(btn_vid_toggle, &QPushButton::clicked, owner, [this] { toggle_video(); });
  pack(action, btn_vid_toggle, 5, 5);
  vid_progress = new QProgressBar(parent);
  vid_progress->setObjectName("vid_progress");
  vid_progress->setAccessibleName(qT("vid_progress_name"));
  vid_progress->setRange(0, 100);
  vid_progress->setValue(0);
  vid_progress->setTextVisible(false);
  vid_progress->setMinimumWidth(200);
  pack(action, vid_progress, 20, 20, 1);
  lbl_vid_rate = make_rate_label(parent, "lbl_vid_rate");
  pack(action, lbl_vid_rate, 5, 5);
  lbl_vid_status = new QLabel(qT("vid_waiting"), parent);
  lbl_vid_status->setObjectName("lbl_vid_status");
  pack(action, lbl_vid_status, 5, 5);

  // After a job: its video's folder and the video itself.
  auto* after = new QHBoxLayout();
  after->setSpacing(0);
  after->setContentsMargins(10, 0, 10, 10);
  page->addLayout(after);
  btn_open_folder = button(owner, "btn_open_folder", parent, [this] { open_video_folder(); });
  btn_play = button(owner, "btn_play", parent, [this] { play_video(); });
  pack(after, btn_open_folder, 5, 5);
  pack(after, btn_play, 5, 5);
  after->addStretch(1);
}

}  // namespace qc
