// The tab's widgets: blocks stacked from top to bottom, the capture-time
// window and the long-term choices side by side.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/limits.h"
#include "gui/drop_target.h"
#include "gui/fold_box.h"
#include "gui/label_for.h"
#include "gui/qt_text.h"
#include "gui/run_button.h"
#include "gui/widget_bindings.h"
#include "gui/wrap_layout.h"
#include "video/output/video_encoder.h"
#include "video/ui/frame_browser.h"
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

// A row of two halves, side by side where the frame is wide enough, else
// the second under the first.
std::pair<QHBoxLayout*, QHBoxLayout*> new_wrap_row(QVBoxLayout* frame, int above_below) {
  auto* wrap = new WrapLayout();
  wrap->setSpacing(0);
  wrap->setContentsMargins(0, above_below, 0, above_below);
  frame->addLayout(wrap);
  auto* first = new QHBoxLayout();
  first->setSpacing(0);
  auto* second = new QHBoxLayout();
  second->setSpacing(0);
  wrap->addLayout(first);
  wrap->addLayout(second, 1);
  return {first, second};
}

// A labelled frame added to `container` with `outer` space around it and
// `stretch` (its share of a row's spare width): by default stretched over the
// tab's width, 10 pixels from its sides.
// With `folds`, the frame folds away under its title (FoldBox).
QVBoxLayout* new_frame(QBoxLayout* container, QWidget* parent, const char* key,
                       const QMargins& outer = {10, 5, 10, 5}, int stretch = 0,
                       SettingVar<std::string>* folds = nullptr) {
  QGroupBox* box = nullptr;
  QVBoxLayout* inner = nullptr;
  if (folds != nullptr) {
    auto* fold = new FoldBox(qT(key), key, *folds, parent);
    box = fold;
    inner = fold->contents_layout();
  } else {
    box = new QGroupBox(qT(key), parent);
    box->setObjectName(key);
    inner = new QVBoxLayout(box);
    inner->setContentsMargins(10, 10, 10, 10);
    inner->setSpacing(0);
  }
  auto* around = new QVBoxLayout();
  // A folding frame's button is higher than a title: closer together.
  around->setContentsMargins(folds != nullptr ? outer - QMargins(0, 2, 0, 2) : outer);
  around->addWidget(box);
  container->addLayout(around, stretch);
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

// A combo box of catalogue texts whose item data are the setting's values:
// the texts follow the language, the setting keeps its value.
QComboBox* choice_box(const QObject* owner, SettingVar<std::string>& var,
                      std::initializer_list<std::pair<std::string_view, const char*>> choices,
                      QWidget* parent) {
  auto* combo = new QComboBox(parent);
  for (const auto& [value, key] : choices) combo->addItem(qT(key), qs(std::string(value)));
  bind_choice_box(owner, combo, var);
  return combo;
}

// A spin box over `range` whose lowest value shows the catalogue text
// `lowest_key` ("All", "Off"), unless it is null.
QSpinBox* spin_box(const QObject* owner, SettingVar<int>& var, const limits::Range<int>& range,
                   const char* lowest_key, QWidget* parent) {
  auto* spin = new QSpinBox(parent);
  spin->setRange(range.min, range.max);
  if (lowest_key != nullptr) spin->setSpecialValueText(qT(lowest_key));
  bind_spin_box(owner, spin, var);
  return spin;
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
  dependents_.clear();
  auto* page = new QVBoxLayout(parent);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  if (!browser_state_) browser_state_ = std::make_shared<FrameBrowserState>();
  frame_browser = new FrameBrowser(
      browser_state_,
      [this, life = QPointer<QObject>(life_.get())] {
        if (life) show_summary();
      },
      parent);
  build_source_frame(page, parent);
  page->addWidget(frame_browser);
  build_output_frame(page, parent);
  build_capture_frames(page, parent);
  build_params_frame(page, parent);
  build_action_row(page, parent);
  // Enter on a focused button presses it, as Space does.
  for (auto* b : parent->findChildren<QPushButton*>()) b->setAutoDefault(true);
  // Everything above the action row is read by a job at its start.
  for (auto* box : parent->findChildren<QGroupBox*>()) {
    for (auto* w : box->findChildren<QWidget*>()) {
      if (w->focusPolicy() != Qt::NoFocus && !FoldBox::is_fold_button(w)) inputs_.push_back(w);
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
  // The list takes the room a taller window has.
  auto* source = new_frame(page, parent, "vid_source", {10, 5, 10, 5}, 1);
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
  lst_folders->setMinimumHeight(4 * row_height + 2 * lst_folders->frameWidth());
  show_folders();
  lst_folders->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  list_row->addWidget(lst_folders, 1);
  auto* folder_buttons = new_row(source, 5);
  pack(folder_buttons, button(owner, "btn_add_folder", parent, [this] { add_vid_folder(); }), 2, 2);
  pack(folder_buttons, button(owner, "btn_rm_folder", parent, [this] { remove_vid_folder(); }), 2, 2);
  pack(folder_buttons, button(owner, "btn_clear_list", parent, [this] { clear_vid_folders(); }), 2, 2);
  auto* recursive = new QCheckBox(qT("recursive"), parent);
  recursive->setObjectName("vid_recursive");
  bind_check_box(owner, recursive, ctx_.settings.vid_recursive);
  pack(folder_buttons, recursive, 10, 2);
  // The frame browser opens below the sources from their row of buttons,
  // and takes no room while it is closed.
  pack(folder_buttons, frame_browser->open_button(), 10, 2);
  // Made with the browser, further down: Tab reaches it where it is shown.
  QWidget::setTabOrder(recursive, frame_browser->open_button());
  folder_buttons->addStretch(1);
  build_summary_row(source, parent);
}

// The output file and the music, each a label, a field and a browse button.
void VideoTab::build_output_frame(QVBoxLayout* page, QWidget* parent) {
  VideoSettings& s = ctx_.settings;
  const QObject* owner = life_.get();
  auto* output = new_frame(page, parent, "out_settings", {10, 5, 10, 5}, 0, &s.vid_folds);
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
  build_delivery_rows(output, parent);
  ed_logo_path = path_row("logo", s.vid_logo_path, [this] { select_logo_file(); });
  accept_drops(ed_logo_path, DropKind::file, false, owner,
               [&var = s.vid_logo_path](const QStringList& paths) { var.set(u8(paths.front())); });
  auto* logo_row = static_cast<QHBoxLayout*>(output->itemAt(output->count() - 1)->layout());
  auto* corner_label = new QLabel(qT("logo_at"), parent);
  pack(logo_row, corner_label, 10, 5);
  cmb_logo_at = choice_box(owner, s.vid_logo_at,
                           {{limits::kLogoCorners[0], "corner_br"},
                            {limits::kLogoCorners[1], "corner_bl"},
                            {limits::kLogoCorners[2], "corner_tr"},
                            {limits::kLogoCorners[3], "corner_tl"}},
                           parent);
  cmb_logo_at->setObjectName("vid_logo_at");
  label_for(corner_label, cmb_logo_at);
  logo_row->addWidget(cmb_logo_at);
  auto* size_label = new QLabel(qT("logo_size"), parent);
  pack(logo_row, size_label, 10, 5);
  spn_logo_size = spin_box(owner, s.vid_logo_size, limits::kLogoSize, nullptr, parent);
  spn_logo_size->setObjectName("vid_logo_size");
  spn_logo_size->setSuffix(QStringLiteral(" %"));
  label_for(size_label, spn_logo_size);
  logo_row->addWidget(spn_logo_size);
  QObject::connect(ed_logo_path, &QLineEdit::textChanged, owner, [this] { show_dependents(); });
  for (QWidget* w : {static_cast<QWidget*>(cmb_logo_at.data()), static_cast<QWidget*>(spn_logo_size.data())})
    dependents_.push_back({w, [this] { return !ctx_.settings.vid_logo_path.get().empty(); }});
  // At least 14 characters wide; a longer text widens the labels alike, so
  // the fields still start at the same place.
  int label_width = chars(path_labels.front(), 14);
  for (auto* label : path_labels) label_width = std::max(label_width, label->sizeHint().width());
  for (auto* label : path_labels) label->setFixedWidth(label_width);
}

// What the video is made as: its length, codec and encoder, the music's fit,
// blending and repeats; two rows under the output file and the music.
void VideoTab::build_delivery_rows(QVBoxLayout* output, QWidget* parent) {
  VideoSettings& s = ctx_.settings;
  const QObject* owner = life_.get();
  auto* length_row = new_row(output, 0);
  auto* length_label = new QLabel(qT("length_from"), parent);
  pack(length_row, length_label, 0, 5);
  cmb_length_mode = choice_box(owner, s.vid_length_mode,
                               {{limits::kLengthModes[0], "length_opt_fps"},
                                {limits::kLengthModes[1], "length_opt_length"},
                                {limits::kLengthModes[2], "length_opt_speedup"}},
                               parent);
  cmb_length_mode->setObjectName("vid_length_mode");
  label_for(length_label, cmb_length_mode);
  length_row->addWidget(cmb_length_mode);
  const auto mode_field = [&](SettingVar<std::string>& var, const char* name, const char* tip) {
    auto* edit = time_field(owner, var, parent);
    edit->setObjectName(name);
    edit->setAccessibleName(qT(name));
    edit->setToolTip(qT(tip));
    edit->setAccessibleDescription(qT(tip));
    pack(length_row, edit, 5, 0);
    return edit;
  };
  ed_length = mode_field(s.vid_length, "length_field", "length_tip");
  ed_speedup = mode_field(s.vid_speedup, "speedup_field", "speedup_tip");
  QObject::connect(cmb_length_mode, &QComboBox::currentIndexChanged, owner, [this] { show_dependents(); });
  dependents_.push_back(
      {ed_length.data(), [this] { return ctx_.settings.vid_length_mode.get() == "length"; }});
  dependents_.push_back(
      {ed_speedup.data(), [this] { return ctx_.settings.vid_length_mode.get() == "speedup"; }});
  auto* fit_label = new QLabel(qT("music_fit"), parent);
  pack(length_row, fit_label, 15, 5);
  cmb_music_fit = choice_box(owner, s.vid_music_fit,
                             {{limits::kMusicFitChoices[0], "music_fit_cut"},
                              {limits::kMusicFitChoices[1], "music_fit_loop"},
                              {limits::kMusicFitChoices[2], "music_fit_fade"}},
                             parent);
  cmb_music_fit->setObjectName("vid_music_fit");
  label_for(fit_label, cmb_music_fit);
  length_row->addWidget(cmb_music_fit);
  QObject::connect(ed_audio_path, &QLineEdit::textChanged, owner, [this] { show_dependents(); });
  dependents_.push_back(
      {cmb_music_fit.data(), [this] { return !ctx_.settings.vid_audio_path.get().empty(); }});
  length_row->addStretch(1);

  auto* codec_row = new_row(output, 0);
  auto* codec_label = new QLabel(qT("codec"), parent);
  pack(codec_row, codec_label, 0, 5);
  cmb_codec = new QComboBox(parent);
  for (const auto& name : limits::kCodecChoices)
    cmb_codec->addItem(qs(codec_facts(codec_setting(std::string(name))).label), qs(std::string(name)));
  bind_choice_box(owner, cmb_codec, s.vid_codec);
  cmb_codec->setObjectName("vid_codec");
  label_for(codec_label, cmb_codec);
  codec_row->addWidget(cmb_codec);
  // The output's name follows the codec's container: day.mp4 becomes day.mov.
  QObject::connect(cmb_codec, &QComboBox::currentIndexChanged, owner, [this] {
    VideoSettings& v = ctx_.settings;
    const std::string path = path_for_codec(v.vid_save_path.get(), codec_setting(v.vid_codec.get()));
    if (path != v.vid_save_path.get()) v.vid_save_path.set(path);
  });
  auto* encoder_label = new QLabel(qT("encoder"), parent);
  pack(codec_row, encoder_label, 15, 5);
  cmb_encoder = choice_box(owner, s.vid_encoder,
                           {{limits::kEncoderChoices[0], "encoder_cpu"},
                            {limits::kEncoderChoices[1], "encoder_auto"},
                            {limits::kEncoderChoices[2], "encoder_vaapi"},
                            {limits::kEncoderChoices[3], "encoder_nvenc"},
                            {limits::kEncoderChoices[4], "encoder_qsv"},
                            {limits::kEncoderChoices[5], "encoder_v4l2m2m"}},
                           parent);
  cmb_encoder->setObjectName("vid_encoder");
  label_for(encoder_label, cmb_encoder);
  codec_row->addWidget(cmb_encoder);
  auto* blend_label = new QLabel(qT("blend"), parent);
  pack(codec_row, blend_label, 15, 5);
  spn_blend = spin_box(owner, s.vid_blend, limits::kBlend, "blend_off", parent);
  spn_blend->setObjectName("vid_blend");
  label_for(blend_label, spn_blend);
  codec_row->addWidget(spn_blend);
  auto* repeats = new QCheckBox(qT("drop_repeats"), parent);
  repeats->setObjectName("vid_drop_repeats");
  bind_check_box(owner, repeats, s.vid_drop_repeats);
  pack(codec_row, repeats, 15, 0);
  codec_row->addStretch(1);
}

// The capture-time window and the long-term choices, side by side where the
// window is wide enough.
void VideoTab::build_capture_frames(QVBoxLayout* page, QWidget* parent) {
  // Stacked in a narrow window.
  auto* line = new WrapLayout();
  line->setSpacing(0);
  line->setContentsMargins(0, 0, 0, 0);
  page->addLayout(line);
  build_filter_frame(line, parent);
  build_long_term_frame(line, parent);
}

// The capture-time window, where capture times come from, and the order.
void VideoTab::build_filter_frame(QBoxLayout* line, QWidget* parent) {
  VideoSettings& s = ctx_.settings;
  const QObject* owner = life_.get();
  auto* filter = new_frame(line, parent, "time_filter", {10, 5, 5, 5}, 1, &s.vid_folds);
  auto* filter_row = new_row(filter, 0);
  auto* enable = new QCheckBox(qT("enable_filter"), parent);
  bind_check_box(owner, enable, s.filter_enable);
  pack(filter_row, enable, 5, 5);
  auto* keep = new QLabel(qT("keep_time"), parent);
  pack(filter_row, keep, 5, 5);
  // The form of the times, "(Format HH:MM)", as the fields' tip and
  // placeholder: the frame has half the tab's width.
  const auto window_field = [&](SettingVar<std::string>& var, const char* name, const char* accessible) {
    auto* edit = time_field(owner, var, parent);
    edit->setObjectName(name);
    edit->setAccessibleName(qT(accessible));
    edit->setToolTip(qT("time_fmt"));
    edit->setPlaceholderText("HH:MM");
    return edit;
  };
  ed_filter_start = window_field(s.filter_start, "filter_start", "time_start_field");
  keep->setBuddy(ed_filter_start);  // both fields keep their own names
  pack(filter_row, ed_filter_start, 2, 2);
  pack(filter_row, new QLabel(qT("to"), parent), 2, 2);
  ed_filter_end = window_field(s.filter_end, "filter_end", "time_end_field");
  pack(filter_row, ed_filter_end, 2, 2);
  filter_row->addStretch(1);

  // Where capture times come from serves the window, the order and the
  // long-term choices alike.
  auto* source_row = new_row(filter, 4);
  auto* from_label = new QLabel(qT("time_from"), parent);
  pack(source_row, from_label, 5, 5);
  cmb_time_from = choice_box(owner, s.vid_time_from,
                             {{limits::kTimeFromChoices[0], "time_from_exif"},
                              {limits::kTimeFromChoices[1], "time_from_name"},
                              {limits::kTimeFromChoices[2], "time_from_file"}},
                             parent);
  cmb_time_from->setObjectName("vid_time_from");
  label_for(from_label, cmb_time_from);
  pack(source_row, cmb_time_from, 0, 5);
  source_row->addStretch(1);

  auto* order_row = new_row(filter, 0);
  auto* order = new QCheckBox(qT("order_by_time"), parent);
  order->setObjectName("vid_order_by_time");
  bind_check_box(owner, order, s.vid_order_by_time);
  pack(order_row, order, 5, 5);
  order_row->addStretch(1);
}

// Choices for archives of weeks and months: frames per day, dark frames
// left out, the capture time drawn in.
void VideoTab::build_long_term_frame(QBoxLayout* line, QWidget* parent) {
  VideoSettings& s = ctx_.settings;
  const QObject* owner = life_.get();
  auto* long_term = new_frame(line, parent, "long_term", {5, 5, 10, 5}, 1, &s.vid_folds);
  auto* day_row = new_row(long_term, 0);
  auto* per_day_label = new QLabel(qT("per_day"), parent);
  pack(day_row, per_day_label, 5, 5);
  spn_per_day = spin_box(owner, s.vid_per_day, limits::kPerDay, "per_day_all", parent);
  spn_per_day->setObjectName("vid_per_day");
  label_for(per_day_label, spn_per_day);
  pack(day_row, spn_per_day, 0, 5);
  auto* around_label = new QLabel(qT("around"), parent);
  pack(day_row, around_label, 10, 5);
  ed_around = time_field(owner, s.vid_around, parent);
  ed_around->setObjectName("vid_around");
  ed_around->setToolTip(qT("time_fmt"));
  ed_around->setPlaceholderText("HH:MM");
  label_for(around_label, ed_around);
  ed_around->setAccessibleName(qT("around_field"));
  pack(day_row, ed_around, 0, 5);
  day_row->addStretch(1);
  QObject::connect(spn_per_day, &QSpinBox::valueChanged, owner, [this] { show_dependents(); });
  dependents_.push_back({ed_around.data(), [this] { return ctx_.settings.vid_per_day.get() > 0; }});

  auto* dark_row = new_row(long_term, 4);
  auto* dark_label = new QLabel(qT("min_brightness"), parent);
  pack(dark_row, dark_label, 5, 5);
  spn_min_brightness =
      spin_box(owner, s.vid_min_brightness, limits::kMinBrightness, "min_brightness_off", parent);
  spn_min_brightness->setObjectName("vid_min_brightness");
  label_for(dark_label, spn_min_brightness);
  pack(dark_row, spn_min_brightness, 0, 5);
  dark_row->addStretch(1);

  auto* stamp_row = new_row(long_term, 0);
  auto* stamp = new QCheckBox(qT("stamp"), parent);
  stamp->setObjectName("vid_stamp");
  bind_check_box(owner, stamp, s.vid_stamp);
  pack(stamp_row, stamp, 5, 5);
  ed_stamp_format = new QLineEdit(parent);
  ed_stamp_format->setObjectName("vid_stamp_format");
  ed_stamp_format->setAccessibleName(qT("stamp_format_field"));
  ed_stamp_format->setMinimumWidth(chars(ed_stamp_format, 13));
  bind_line_edit(owner, ed_stamp_format, s.vid_stamp_format);
  ed_stamp_format->setCursorPosition(0);
  pack(stamp_row, ed_stamp_format, 0, 5, 1);
  QObject::connect(stamp, &QCheckBox::toggled, owner, [this] { show_dependents(); });
  dependents_.push_back({ed_stamp_format.data(), [this] { return ctx_.settings.vid_stamp.get(); }});
}

// The synthesis parameters, one row per group of related controls, close
// together so that the tab stays within the first window's height.
void VideoTab::build_params_frame(QVBoxLayout* page, QWidget* parent) {
  VideoSettings& s = ctx_.settings;
  const QObject* owner = life_.get();
  auto* params = new_frame(page, parent, "syn_params", {10, 5, 10, 5}, 0, &s.vid_folds);
  auto [row1, row1b] = new_wrap_row(params, 2);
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
  row1->addStretch(1);
  pack(row1b, res_label, 30, 5);
  auto* resolution = new QComboBox(parent);
  label_for(res_label, resolution);
  resolution->setObjectName("vid_resolution");
  // The presets read the same in both languages; "Original" is a word.
  for (const auto& choice : limits::kResolutions) {
    const QString value = qs(choice.text);
    resolution->addItem(choice.width == 0 ? qT("res_original") : value, value);
  }
  resolution->setMinimumWidth(chars(resolution, 15));
  bind_choice_box(owner, resolution, s.vid_resolution);
  pack(row1b, resolution, 5, 5);
  auto* fit_label = new QLabel(qT("fit"), parent);
  pack(row1b, fit_label, 20, 5);
  cmb_fit = choice_box(owner, s.vid_fit,
                       {{limits::kFitChoices[0], "fit_opt_stretch"},
                        {limits::kFitChoices[1], "fit_opt_crop"},
                        {limits::kFitChoices[2], "fit_opt_pad"}},
                       parent);
  cmb_fit->setObjectName("vid_fit");
  label_for(fit_label, cmb_fit);
  cmb_fit->setToolTip(qT("fit_tip"));
  fit_label->setToolTip(qT("fit_tip"));
  pack(row1b, cmb_fit, 5, 5);
  row1b->addStretch(1);

  auto [row2, row2b] = new_wrap_row(params, 2);
  auto* quality_label = new QLabel(qT("quality"), parent);
  pack(row2, quality_label, 5, 5);
  // The two sliders one above the other, whichever label is the longer.
  const int slider_left = std::max(fps_label->sizeHint().width(), quality_label->sizeHint().width());
  fps_label->setMinimumWidth(slider_left);
  quality_label->setMinimumWidth(slider_left);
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
  row2->addStretch(1);
  pack(row2b, deflicker, 30, 5);
  // Its hint as its tip and description: a row of its own would push Start
  // below the fold of a low screen.
  auto* look_ahead = new QCheckBox(qT("look_ahead"), parent);
  look_ahead->setObjectName("vid_look_ahead");
  bind_check_box(owner, look_ahead, s.vid_look_ahead);
  look_ahead->setToolTip(qT("look_ahead_tip"));
  look_ahead->setAccessibleDescription(qT("look_ahead_tip"));
  pack(row2b, look_ahead, 15, 5);
  row2b->addStretch(1);

  auto [row3, row3b] = new_wrap_row(params, 2);
  auto* stabilize = new QCheckBox(qT("stabilize"), parent);
  stabilize->setObjectName("vid_stabilize");
  bind_check_box(owner, stabilize, s.vid_stabilize);
  pack(row3, stabilize, 5, 5);
  pack(row3, grey_label("stabilize_tip", parent), 5, 5);
  stabilize->setAccessibleDescription(qT("stabilize_tip"));
  auto* crop_label = new QLabel(qT("crop"), parent);
  row3->addStretch(1);
  pack(row3b, crop_label, 20, 2);
  // The slider's whole steps are hundredths of the ratio (bind_hundredths_slider).
  static_assert(limits::kCropStep == 0.01);
  sld_crop = new ValueSlider(
      to_hundredths(limits::kCrop.min), to_hundredths(limits::kCrop.max),
      [](int v) { return QString::number(v / 100.0, 'f', 2); }, parent);
  sld_crop->setFixedWidth(100);
  sld_crop->set_value_scale(limits::kCropStep);
  bind_hundredths_slider(owner, sld_crop->slider(), s.vid_crop_ratio);
  label_for(crop_label, sld_crop->slider());
  pack(row3b, sld_crop, 2, 2);
  auto* auto_crop = new QCheckBox(qT("auto_crop"), parent);
  auto_crop->setObjectName("vid_auto_crop");
  auto_crop->setAccessibleName(qT("auto_crop"));
  bind_check_box(owner, auto_crop, s.vid_auto_crop);
  pack(row3b, auto_crop, 5, 5);
  QObject::connect(auto_crop, &QCheckBox::toggled, owner, [this] { show_dependents(); });
  dependents_.push_back({auto_crop, [this] { return ctx_.settings.vid_stabilize.get(); }});
  // The crop found replaces the one set.
  dependents_.push_back({sld_crop.data(), [this] { return !ctx_.settings.vid_auto_crop.get(); }});
  auto* fixed = new QCheckBox(qT("fixed_camera"), parent);
  fixed->setObjectName("vid_fixed_camera");
  bind_check_box(owner, fixed, s.vid_fixed_camera);
  pack(row3b, fixed, 20, 5);
  QObject::connect(stabilize, &QCheckBox::toggled, owner, [this] { show_dependents(); });
  dependents_.push_back({fixed, [this] { return ctx_.settings.vid_stabilize.get(); }});
  row3b->addStretch(1);
}

// Start/stop, progress and status.
void VideoTab::build_action_row(QVBoxLayout* page, QWidget* parent) {
  const QObject* owner = life_.get();
  auto* action = new QHBoxLayout();
  action->setSpacing(0);
  action->setContentsMargins(10, 5, 10, 5);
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
  vid_progress->setMinimumWidth(120);
  // The rate under the bar, beside the buttons for after a job, and the
  // status in a width that holds its longest text: the bar keeps its length
  // while a job runs and ends.
  auto* bar_and_rate = new QVBoxLayout();
  bar_and_rate->setSpacing(2);
  bar_and_rate->setContentsMargins(20, 0, 20, 0);
  bar_and_rate->addStretch(1);
  // The status over the bar: beside it, the row would hold the window's width.
  lbl_vid_status = new QLabel(qT("vid_waiting"), parent);
  lbl_vid_status->setObjectName("lbl_vid_status");
  bar_and_rate->addWidget(lbl_vid_status);
  bar_and_rate->addWidget(vid_progress);
  auto* under_bar = new QHBoxLayout();
  under_bar->setSpacing(0);
  bar_and_rate->addLayout(under_bar);
  lbl_vid_rate = make_rate_label(parent, "lbl_vid_rate");
  QSizePolicy rate_policy = lbl_vid_rate->sizePolicy();
  rate_policy.setRetainSizeWhenHidden(true);  // the bar stays where it is when the rate shows
  lbl_vid_rate->setSizePolicy(rate_policy);
  under_bar->addWidget(lbl_vid_rate, 1);
  // After a job: its video's folder and the video itself.
  btn_open_folder = button(owner, "btn_show_in_folder", parent, [this] { open_video_folder(); });
  btn_play = button(owner, "btn_play", parent, [this] { play_video(); });
  pack(under_bar, btn_open_folder, 5, 0);
  pack(under_bar, btn_play, 5, 0);
  bar_and_rate->addStretch(1);
  action->addLayout(bar_and_rate, 1);
}

}  // namespace qc
