// The summary under the folder list: what a run would make of the folders and
// options, worked out on a worker thread a moment after they change.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPixmap>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSpinBox>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "base/rate_meter.h"
#include "base/settings.h"
#include "gui/qt_text.h"
#include "video/ffmpeg_locator.h"
#include "video/image_loader.h"
#include "video/music.h"
#include "video/output/music_fit.h"
#include "video/output/video_encoder.h"
#include "video/output/video_length.h"
#include "video/synthesis_preview.h"
#include "video/synthesis_report.h"
#include "video/ui/frame_browser.h"
#include "video/ui/video_tab.h"
#include "video/video_settings.h"

namespace qc {
namespace {

// A pause after the last change before the folders are read again: typing a
// time or dragging a slider asks for one summary, not one per step.
constexpr int kSummaryDelayMs = 300;
// The pictures of the first and last frame fit this box (logical pixels).
constexpr int kPictureWidth = 96;
constexpr int kPictureHeight = 60;
// Five lines of text in either language.
constexpr int kSummaryHeight = 90;

// A label of whole lines, each cut short with an ellipsis where the label is
// narrower than the line, so that no line ever widens the window.
class LinesLabel : public QLabel {
 public:
  explicit LinesLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextFormat(Qt::PlainText);
  }
  void set_lines(QStringList lines) {
    lines_ = std::move(lines);
    fit();
    // Whole, for assistive technology, and announced as it changes: the
    // summary is what the user checks before Start.
    const QString whole = lines_.join(QLatin1Char('\n'));
    if (whole == accessibleDescription()) return;
    setAccessibleDescription(whole);
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
  }
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  // Whether `lines` fit the label's height as drawn, with the fallback
  // fonts of their characters (Chinese lines are taller than Latin ones).
  bool fits(const QStringList& lines) const {
    const QRect room(0, 0, 1 << 20, 1 << 20);
    return fontMetrics()
               .boundingRect(room, Qt::AlignLeft | Qt::AlignTop, lines.join(QLatin1Char('\n')))
               .height() <= height();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    fit();
  }
  void showEvent(QShowEvent* event) override {
    QLabel::showEvent(event);
    fit();
  }

 private:
  // Whole lines until the label is shown at the width of its layout.
  void fit() {
    QStringList shown;
    for (const QString& line : lines_)
      shown << (isVisible() ? fontMetrics().elidedText(line, Qt::ElideMiddle, width()) : line);
    setText(shown.join(QLatin1Char('\n')));
  }
  QStringList lines_;
};

// "YYYY-MM-DD".
std::string date_text(WallTime t) { return format_wall_minutes(t).substr(0, 10); }

// The folder's own name, or the whole text where it has none ("/").
std::string folder_name(const std::string& folder, bool whole) {
  if (whole) return folder;
  const QString name = QDir(qs(folder)).dirName();
  return name.isEmpty() ? folder : u8(name);
}

std::string folder_line(const FolderPreview& f, bool whole_path) {
  const std::string name = folder_name(f.folder, whole_path);
  if (!f.problem.empty()) return Tf("sum_folder_unreadable", name);
  if (f.images == 0) return Tf("sum_folder_empty", name);
  if (!f.first) return Tf("sum_folder_undated", name, f.images);
  const std::string first = date_text(*f.first);
  const std::string last = date_text(*f.last);
  std::string line = first == last ? Tf("sum_folder_day", name, f.images, first)
                                   : Tf("sum_folder", name, f.images, first, last);
  if (f.undated > 0) line += " " + Tf("sum_undated", f.undated);
  return line;
}

QImage image_of(const cv::Mat& rgb, double pixel_ratio) {
  if (rgb.empty()) return {};
  QImage image(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888);
  image = image.copy();  // owns its pixels once the matrix goes
  image.setDevicePixelRatio(pixel_ratio);
  return image;
}

// "24 MB", "1.2 GB": a size said roughly.
std::string rough_size(double bytes) {
  const double mb = bytes / 1e6;
  if (mb < 10) return format_one_decimal(std::max(mb, 0.1)) + " MB";
  if (mb < 1000) return std::to_string(std::lround(mb)) + " MB";
  return format_one_decimal(mb / 1000) + " GB";
}

// The video's length as a run would plan it from the preview's frames: at
// the frame rate, or made to last the chosen length or speed-up, with the
// frames blended; the reason instead where it cannot be met.
struct LengthLine {
  std::string text;
  std::optional<LengthPlan> plan;
};
// `by_hand`: frames the user left out in the frame browser, which the plan
// still counts as kept.
LengthLine length_line(const SynthesisPreview& p, const SynthesisRequest& asked, std::size_t by_hand) {
  const auto planned = static_cast<long long>(p.kept - std::min(by_hand, p.kept));
  if (asked.blend > 1 && planned < asked.blend)
    return {Tf("blend_too_few", asked.blend, asked.blend, planned), {}};
  const long long kept = planned - (asked.blend - 1);
  try {
    if ((!asked.length_seconds && !asked.speedup) || kept <= 0) {
      LengthPlan plan = fixed_rate_plan(kept, asked.fps);
      return {Tf("sum_video", format_one_decimal(plan.seconds()), asked.fps), plan};
    }
    double seconds = asked.length_seconds.value_or(0);
    if (asked.speedup) {
      const long long span = p.kept_dated > 0 ? *p.kept_last_time - *p.kept_first_time : 0;
      seconds = speedup_seconds(*asked.speedup, static_cast<long long>(p.kept_dated), span, planned);
    }
    LengthPlan plan = plan_length(kept, seconds);
    return {length_note(plan), plan};
  } catch (const std::exception& e) {
    return {e.what(), {}};
  }
}

}  // namespace

struct VideoTab::Summary {
  // How a worker reaches the tab: its life object, until the tab goes.
  struct Mailbox {
    std::mutex mutex;
    QObject* target = nullptr;
  };
  struct Figures {
    SynthesisPreview preview;  // its pictures moved into the images below
    QImage first_frame;
    QImage last_frame;
    // The first frame's own size, for the size estimate; 0 when unread.
    ImageSize first_size;
    // The music's length, read for `music_path`; absent when unreadable.
    std::string music_path;
    std::optional<double> music_seconds;
  };

  QTimer timer;
  // One preview at a time; a newer one waits while an older one winds down.
  QThreadPool pool;
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  // Of the latest preview started; a result of another is stale.
  std::uint64_t generation = 0;
  std::shared_ptr<std::atomic<bool>> running;
  bool force_next = false;
  // The request of the latest preview started (its fps the current one).
  std::optional<SynthesisRequest> asked;
  // The latest preview that arrived; absent before the first, and with no
  // folders.
  std::shared_ptr<const Figures> shown;
};

VideoTab::~VideoTab() {
  if (!summary_) return;
  {
    std::lock_guard lock(summary_->mailbox->mutex);
    summary_->mailbox->target = nullptr;
  }
  if (summary_->running) summary_->running->store(false);
  summary_->pool.clear();
  summary_->pool.waitForDone();
}

void VideoTab::build_summary_row(QVBoxLayout* frame, QWidget* parent) {
  if (!summary_) {
    summary_ = std::make_shared<Summary>();
    summary_->mailbox->target = life_.get();
    summary_->pool.setMaxThreadCount(1);
    summary_->timer.setSingleShot(true);
    summary_->timer.setInterval(kSummaryDelayMs);
    QObject::connect(&summary_->timer, &QTimer::timeout, life_.get(), [this] { start_summary(); });
  }
  auto* row = new QHBoxLayout();
  row->setSpacing(6);
  row->setContentsMargins(2, 0, 2, 0);
  frame->addLayout(row);
  auto* text = new LinesLabel(parent);
  text->setObjectName("lbl_summary");
  text->setAccessibleName(qT("sum_name"));
  text->setFocusPolicy(Qt::TabFocus);  // reached by Tab, read by a screen reader
  text->setFixedHeight(kSummaryHeight);
  lbl_summary = text;
  row->addWidget(text, 1);
  const auto picture = [&](const char* key) {
    auto* label = new QLabel(parent);
    label->setObjectName(key);
    label->setAccessibleName(qT(key));
    label->setFixedSize(kPictureWidth, kPictureHeight);
    label->setAlignment(Qt::AlignCenter);
    row->addWidget(label);
    return label;
  };
  lbl_first_frame = picture("sum_first_frame");
  lbl_last_frame = picture("sum_last_frame");
}

void VideoTab::watch_inputs(QWidget* parent) {
  const QObject* owner = life_.get();
  const auto changed = [this] { schedule_summary(); };
  for (auto* w : parent->findChildren<QWidget*>()) {
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable()) {
      QObject::connect(b, &QAbstractButton::toggled, owner, changed);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      QObject::connect(e, &QLineEdit::textChanged, owner, changed);
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      QObject::connect(c, &QComboBox::currentIndexChanged, owner, changed);
    } else if (auto* s = qobject_cast<QAbstractSlider*>(w)) {
      QObject::connect(s, &QAbstractSlider::valueChanged, owner, changed);
    } else if (auto* i = qobject_cast<QSpinBox*>(w)) {
      QObject::connect(i, &QSpinBox::valueChanged, owner, changed);
    } else if (auto* d = qobject_cast<QDoubleSpinBox*>(w)) {
      QObject::connect(d, &QDoubleSpinBox::valueChanged, owner, changed);
    } else if (auto* t = qobject_cast<QDateTimeEdit*>(w)) {
      QObject::connect(t, &QDateTimeEdit::dateTimeChanged, owner, changed);
    }
  }
}

void VideoTab::schedule_summary(bool force) {
  if (!summary_) return;  // before the first build
  summary_->force_next = summary_->force_next || force;
  summary_->timer.start();
}

void VideoTab::start_summary() {
  Summary& s = *summary_;
  const bool force = std::exchange(s.force_next, false);
  SynthesisRequest request = make_synthesis_request(ctx_.settings, ctx_.state.vid_source_folders.copy());
  if (!force && s.asked && same_plan_inputs(request, *s.asked) && request.music_path == s.asked->music_path) {
    // The same images, plan and music: only the output (or the processors
    // the frame browser shows) can have changed.
    s.asked = std::move(request);
    show_summary();
    return;
  }
  if (s.running) s.running->store(false);
  s.asked = request;
  const std::uint64_t generation = ++s.generation;
  if (request.folders.empty()) {
    s.running.reset();
    s.shown.reset();
    show_summary();
    return;
  }
  s.running = std::make_shared<std::atomic<bool>>(true);
  const double ratio = ctx_.root != nullptr ? ctx_.root->devicePixelRatioF() : 1.0;
  const PictureBox box{static_cast<int>(std::lround(kPictureWidth * ratio)),
                       static_cast<int>(std::lround(kPictureHeight * ratio))};
  s.pool.start(
      [this, request = std::move(request), running = s.running, mailbox = s.mailbox, generation, box, ratio] {
        auto figures = std::make_shared<Summary::Figures>();
        figures->preview = preview_synthesis(request, box, running.get());
        if (figures->preview.cancelled) return;
        figures->first_frame = image_of(figures->preview.first_frame.rgb, ratio);
        figures->last_frame = image_of(figures->preview.last_frame.rgb, ratio);
        figures->preview.first_frame.rgb.release();
        figures->preview.last_frame.rgb.release();
        if (!figures->preview.first_frame.path.empty()) {
          try {
            figures->first_size = read_image_size(figures->preview.first_frame.path);
          } catch (const std::exception&) {
          }
        }
        figures->music_path = request.music_path;
        if (!request.music_path.empty()) {
          try {
            figures->music_seconds = check_music_has_audio(locate_ffmpeg(), request.music_path);
          } catch (const std::exception&) {
          }
        }
        std::lock_guard lock(mailbox->mutex);
        // The closure runs only while the target, and so the tab, lives.
        if (mailbox->target == nullptr) return;
        QMetaObject::invokeMethod(
            mailbox->target,
            [this, generation, shown = std::shared_ptr<const Summary::Figures>(std::move(figures))] {
              if (generation != summary_->generation) return;  // a newer one is on its way
              summary_->shown = shown;
              show_summary();
            },
            Qt::QueuedConnection);
      });
  show_summary();
}

void VideoTab::show_summary() {
  auto* text = static_cast<LinesLabel*>(lbl_summary.data());
  if (text == nullptr || !summary_) return;
  const Summary& s = *summary_;
  const auto set_picture = [](QLabel* label, const QImage& image, const std::string& path) {
    if (label == nullptr) return;
    label->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
    label->setToolTip(qs(path));
  };
  const bool no_folders = !s.asked || s.asked->folders.empty();
  if (no_folders || !s.shown) {
    if (frame_browser) frame_browser->set_plan(nullptr, s.asked.value_or(SynthesisRequest{}));
    text->set_lines({no_folders ? qT("sum_empty") : qT("sum_reading")});
    text->setToolTip({});
    set_picture(lbl_first_frame, {}, {});
    set_picture(lbl_last_frame, {}, {});
    return;
  }
  const SynthesisPreview& p = s.shown->preview;
  const SynthesisRequest& asked = *s.asked;
  if (frame_browser) frame_browser->set_plan(p.frames, asked);
  const std::size_t by_hand = browser_state_ ? browser_state_->left_out_count() : 0;

  QStringList tail;
  if (p.kinds) tail << qs(sources_line(*p.kinds, false));
  if (p.window_unreadable) {
    tail << qs(Tf("sum_bad_window", ctx_.settings.filter_start.get(), ctx_.settings.filter_end.get()));
  } else {
    std::string kept = Tf("sum_kept", p.kept - std::min(by_hand, p.kept), p.total);
    if (asked.window_asked) kept += " | " + Tf("sum_by_window", p.window_out);
    if (asked.per_day > 0) kept += " | " + Tf("sum_by_day", p.selection_out);
    if (by_hand > 0) kept += " | " + Tf("left_out_by_hand", by_hand);
    tail << qs(kept);
  }
  const LengthLine length = length_line(p, asked, by_hand);
  std::string video = length.text;
  if (asked.blend > 1 && length.plan) video += " | " + Tf("sum_blend", asked.blend);
  if (p.brightness_cut) video += " " + T("sum_dark");
  if (asked.drop_duplicates) video += " " + T("sum_repeats");
  // Where the times came from; and when most images lack the times the
  // options need, a line of its own with the fix.
  tail << qs(video + " | " + time_sources_line(p.sources, asked.time_from));
  if (p.missing) tail << qs(missing_times_line(*p.missing, asked));
  // What is written: the codec in its container, its rough size, the music.
  const CodecFacts& facts = codec_facts(asked.codec);
  const ImageSize first = s.shown->first_size;
  int width = asked.preset_width > 0 ? asked.preset_width : first.width;
  int height = first.width > 0
                   ? static_cast<int>(std::lround(static_cast<double>(width) * first.height / first.width))
                   : 0;
  std::string output = Tf("sum_output", facts.label, QString(facts.muxer).toUpper().toStdString(),
                          rough_size(length.plan ? estimated_video_bytes(asked.codec, width, height,
                                                                         asked.crf, length.plan->video_frames)
                                                 : 0));
  if (!asked.music_path.empty()) {
    output += " | ";
    if (s.shown->music_seconds && s.shown->music_path == asked.music_path && length.plan) {
      output += describe_music_fit(
          plan_music_fit(asked.music_fit, *s.shown->music_seconds, length.plan->seconds()));
    } else {
      output += T("sum_music_unreadable");
    }
  }
  tail << qs(output);
  if (p.too_deep > 0) tail << qs(Tf("scan_too_deep", p.too_deep));

  // As many folder lines as the label has room for; the last of them counts
  // the folders left over.
  const auto folders = static_cast<int>(p.folders.size());
  QStringList tip;
  for (const FolderPreview& f : p.folders) tip << qs(folder_line(f, true));
  QStringList lines;
  for (int room = folders; room >= 1; --room) {
    lines.clear();
    for (int i = 0; i < room - 1; ++i)
      lines << qs(folder_line(p.folders[static_cast<std::size_t>(i)], false));
    if (room == folders) {
      lines << qs(folder_line(p.folders.back(), false));
    } else {
      std::size_t rest = 0;
      for (int k = room - 1; k < folders; ++k) rest += p.folders[static_cast<std::size_t>(k)].images;
      lines << qs(room == 1 ? Tf("sum_folders", folders, rest)
                            : Tf("sum_more_folders", folders - room + 1, rest));
    }
    if (text->fits(lines + tail)) break;
  }
  text->set_lines(lines + tail);
  text->setToolTip((tip + tail).join(QLatin1Char('\n')));
  set_picture(lbl_first_frame, s.shown->first_frame, p.first_frame.path);
  set_picture(lbl_last_frame, s.shown->last_frame, p.last_frame.path);
}

}  // namespace qc
