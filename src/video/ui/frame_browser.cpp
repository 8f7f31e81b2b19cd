/*
 * Shows the planned frames as a strip of thumbnails with a slider, a view of the frame under the
 * slider before and after the stabilize/deflicker processors, and a check that leaves frames out
 * by path. The model asks Impl::picture for a row's image; on a cache miss it queues a request on
 * the shared Loader and returns a grey placeholder, while worker tasks decode the newest requests
 * and post results to the UI thread, where thumbnail_ready caches them and marks the row changed.
 * A generation counter on the loader drops thumbnails from a replaced plan, and a separate counter
 * drops views for a frame no longer shown. The destructor cuts the way back and waits for both
 * pools before the Impl is freed.
 */
#include "video/ui/frame_browser.h"

#include <QAbstractListModel>
#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QSlider>
#include <QThread>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <unordered_set>
#include <utility>

#include "base/catalogue.h"
#include "base/wall_time.h"
#include "gui/qt_text.h"
#include "video/frame_chain.h"
#include "video/synthesis_job.h"
#include "video/ui/thumbnail_cache.h"

namespace qc {
namespace {

// The strip's pictures and the two views fit these boxes (logical pixels).
constexpr int kThumbWidth = 96;
constexpr int kThumbHeight = 54;
constexpr int kViewWidth = 320;
constexpr int kViewHeight = 180;
// Pictures kept for scrolling back: about 2,000 of the strip's at 1x.
constexpr std::size_t kCacheBytes = 32u << 20;
// Threads decoding the strip's pictures.
constexpr int kThumbThreads = 2;
// Frames beside the visible ones whose requests are kept when the strip
// scrolls; requests farther away are dropped.
constexpr int kVisibleMargin = 4;
// Frames before the one looked at (and after it, with look-ahead) that the
// processors see first, so that their smoothing has something to follow.
constexpr int kNeighbours = 6;

// A frame without a capture time is labelled by its file name instead.
QString short_time(const PlannedFrame& frame) {
  if (!frame.when) return QFileInfo(qs(frame.path)).fileName();
  return qs(format_wall_minutes(*frame.when).substr(5));  // "MM-DD HH:MM"
}

// Converted to grey and back to RGB888 so the painter can wash it out with white at alpha 150; the
// pixel ratio is set again so the result lays out at the same logical size as the original.
QImage greyed(const QImage& image) {
  QImage grey = image.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_RGB888);
  QPainter painter(&grey);
  painter.fillRect(grey.rect(), QColor(255, 255, 255, 150));
  painter.end();
  grey.setDevicePixelRatio(image.devicePixelRatio());
  return grey;
}

// Sized in device pixels with the ratio set, so it draws at the logical thumbnail size like a
// decoded picture.
QImage filled(QSize size, QColor colour, double ratio) {
  QImage image(size, QImage::Format_RGB888);
  image.fill(colour);
  image.setDevicePixelRatio(ratio);
  return image;
}

// What the workers share with the browser: their requests, and the way back
// to the UI thread while the browser lives.
struct Loader {
  // generation is the loader's generation when the request was made, so a result for a plan that
  // has since been replaced can be recognised and dropped; index is the strip row.
  struct Request {
    std::uint64_t generation;
    int index;
    std::string path;
  };
  std::mutex mutex;
  QObject* target = nullptr;  // null once the browser goes
  // Run on the thread of target through a queued call, never on a worker.
  std::function<void(Request, QImage)> deliver;
  QSize box;  // device pixels
  // Raised by set_plan each time the frame list is replaced.
  std::uint64_t generation = 0;
  std::vector<Request> wanted;     // the newest last, taken first
  // One entry per row, so repeated data() calls for a row not yet decoded add no duplicate
  // request.
  std::unordered_set<int> queued;  // wanted or being decoded
  // Written by update_visible and read by visible_thumbnails_ready; last_visible of -1 means no
  // range has been measured yet.
  int first_visible = 0;
  int last_visible = -1;
  // How many decode_thumbnails loops are running; picture() starts one only below kThumbThreads,
  // and each loop lowers it under the lock as it exits, so a request never sits without a worker.
  int workers = 0;
};

// Each loop takes the newest request, so the frames scrolled to last come first, and decodes
// outside the lock. It stops when nothing is wanted or the browser is going. The post happens
// under the lock, so the destructor, which clears target under the same lock, cannot free the
// receiver between the check and the post.
void decode_thumbnails(const std::shared_ptr<Loader>& loader) {
  for (;;) {
    Loader::Request request;
    QSize box;
    {
      std::lock_guard lock(loader->mutex);
      if (loader->wanted.empty() || loader->target == nullptr) {
        loader->workers -= 1;
        return;
      }
      request = std::move(loader->wanted.back());
      loader->wanted.pop_back();
      box = loader->box;
    }
    QImage image = decode_thumbnail(request.path, box.width(), box.height());
    // The row stays in queued until thumbnail_ready erases it, so it is not requested again while
    // its result travels.
    std::lock_guard lock(loader->mutex);
    if (loader->target == nullptr) {
      loader->workers -= 1;
      return;
    }
    QMetaObject::invokeMethod(
        loader->target,
        [deliver = loader->deliver, request = std::move(request), image = std::move(image)]() mutable {
          deliver(std::move(request), std::move(image));
        },
        Qt::QueuedConnection);
  }
}

}  // namespace

// False when there is no plan or the index lies past its end.
bool FrameBrowserState::is_left_out(std::size_t index) const {
  return frames && index < frames->size() && left_out.count((*frames)[index].path) > 0;
}

// Only paths of the current plan are counted; left_out can also hold paths kept from an earlier
// plan.
std::size_t FrameBrowserState::left_out_count() const {
  if (!frames || left_out.empty()) return 0;
  return static_cast<std::size_t>(std::count_if(
      frames->begin(), frames->end(), [this](const PlannedFrame& f) { return left_out.count(f.path) > 0; }));
}

// Without a plan every stored path is returned, in the set's order; with one, only the plan's
// paths, in plan order.
std::vector<std::string> FrameBrowserState::left_out_list() const {
  if (!frames) return {left_out.begin(), left_out.end()};
  std::vector<std::string> paths;
  for (const PlannedFrame& f : *frames)
    if (left_out.count(f.path) > 0) paths.push_back(f.path);
  return paths;
}

// Reads the shared state by reference; its picture callback may answer with a placeholder and call
// changed() later, when the real image is cached.
class FrameStripModel : public QAbstractListModel {
 public:
  using Picture = std::function<QImage(int row)>;
  FrameStripModel(FrameBrowserState& state, Picture picture, QObject* parent)
      : QAbstractListModel(parent), state_(state), picture_(std::move(picture)) {}

  int rowCount(const QModelIndex& parent) const override {
    if (parent.isValid() || !state_.frames) return 0;
    return static_cast<int>(state_.frames->size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || !state_.frames) return {};
    const auto row = static_cast<std::size_t>(index.row());
    if (row >= state_.frames->size()) return {};
    const PlannedFrame& frame = (*state_.frames)[row];
    const bool out = state_.left_out.count(frame.path) > 0;
    switch (role) {
      case Qt::DisplayRole:
        return out ? short_time(frame) + QLatin1Char('\n') + qT("frames_left_out") : short_time(frame);
      case Qt::DecorationRole: {
        // May queue a decode for this row as a side effect.
        const QImage image = picture_(index.row());
        return out ? greyed(image) : image;
      }
      case Qt::ToolTipRole:
        return qs(frame.path);
      case Qt::SizeHintRole:
        // Every item as tall as one that is left out (two lines): the view
        // sizes them all from the first.
        return item_size;
      default:
        return {};
    }
  }
  // Set by the browser to the grid size less 4 pixels.
  QSize item_size;
  // Called after a thumbnail arrives or a frame is left out or taken back, so the view asks for
  // that row again.
  void changed(int row) {
    const QModelIndex at = index(row);
    emit dataChanged(at, at);
  }
  // The change runs between begin and end, so the view never reads the state half replaced.
  void reset(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
  }

 private:
  FrameBrowserState& state_;
  Picture picture_;
};

struct FrameBrowser::Impl {
  FrameBrowser* q = nullptr;
  std::shared_ptr<FrameBrowserState> state;
  std::function<void()> left_out_changed;
  ChainSettings chain;
  // True when stabilize or deflicker is on; without it the after view shows a notice instead of a
  // picture.
  bool processing = false;
  // The device pixel ratio at construction; thumbnail and view boxes are this many device pixels
  // per logical one.
  double ratio = 1.0;

  QToolButton* open_button = nullptr;
  QLabel* count = nullptr;
  QWidget* panel = nullptr;
  QListView* strip = nullptr;
  FrameStripModel* model = nullptr;
  QSlider* slider = nullptr;
  QLabel* position = nullptr;
  QLabel* before = nullptr;
  QLabel* after = nullptr;
  QCheckBox* check = nullptr;

  ThumbnailCache cache{kCacheBytes};
  QImage waiting;     // shown until a picture arrives
  QImage unreadable;  // shown for an image that cannot be read
  // Counts every thumbnail accepted for the current generation, unreadable ones included.
  std::size_t decoded = 0;
  std::shared_ptr<Loader> loader = std::make_shared<Loader>();
  // Results are posted to this object; it goes first, with the browser.
  QObject receiver;
  QThreadPool thumb_pool;
  QThreadPool view_pool;
  // Shared with running view tasks so they can see, without the Impl, that a newer frame has been
  // asked for.
  std::shared_ptr<std::atomic<std::uint64_t>> view_generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  bool views_ready = false;

  std::size_t frame_count() const { return state->frames ? state->frames->size() : 0; }
  // The box width in device pixels is part of the key, next to the path.
  QString key_of(int row) const {
    return qs((*state->frames)[static_cast<std::size_t>(row)].path) + QLatin1Char('@') +
           QString::number(loader->box.width());
  }
  QImage picture(int row);
  void thumbnail_ready(const Loader::Request& request, QImage image);
  void update_visible();
  void show_current();
  void show_count();
  void start_views();
  void views_done(std::uint64_t generation, const QImage& before_image, const QImage& after_image);
};

// On a miss the row is queued once, and a worker is started only while fewer than kThumbThreads
// run. The placeholder is returned; when the picture arrives, thumbnail_ready calls changed(), the
// view asks again and this time the cache answers.
QImage FrameBrowser::Impl::picture(int row) {
  const QString key = key_of(row);
  QImage image = cache.find(key);
  if (!image.isNull()) return image;
  std::lock_guard lock(loader->mutex);
  if (loader->queued.insert(row).second) {
    loader->wanted.push_back({loader->generation, row, (*state->frames)[static_cast<std::size_t>(row)].path});
    if (loader->workers < kThumbThreads) {
      loader->workers += 1;
      thumb_pool.start([loader = loader] { decode_thumbnails(loader); });
    }
  }
  return waiting;
}

// Runs on the UI thread. A result of an older generation is dropped without touching queued, which
// set_plan already cleared. An unreadable file is cached as the red placeholder, so it is not
// decoded again while it stays cached.
void FrameBrowser::Impl::thumbnail_ready(const Loader::Request& request, QImage image) {
  {
    std::lock_guard lock(loader->mutex);
    if (request.generation != loader->generation) return;
    loader->queued.erase(request.index);
  }
  decoded += 1;
  if (image.isNull()) {
    image = unreadable;
  } else {
    image.setDevicePixelRatio(ratio);
  }
  cache.insert(key_of(request.index), std::move(image));
  model->changed(request.index);
}

// Requests for frames scrolled past are dropped before they are decoded.
void FrameBrowser::Impl::update_visible() {
  // Columns are grid-width steps. For a grid of 106 px, a scroll of 500 and a viewport of 600,
  // first is 500/106 = 4 and last is 1099/106 = 10, so requests outside rows 0 to 14 are dropped.
  const int step = std::max(1, strip->gridSize().width());
  const int left = strip->horizontalScrollBar()->value();
  const int first = left / step;
  const int last = (left + std::max(1, strip->viewport()->width()) - 1) / step;
  std::lock_guard lock(loader->mutex);
  loader->first_visible = first;
  loader->last_visible = last;
  auto& wanted = loader->wanted;
  const auto gone = std::remove_if(wanted.begin(), wanted.end(), [&](const Loader::Request& r) {
    return r.index < first - kVisibleMargin || r.index > last + kVisibleMargin;
  });
  for (auto it = gone; it != wanted.end(); ++it) loader->queued.erase(it->index);
  wanted.erase(gone, wanted.end());
}

// The hand-left-out part is added only when at least one frame of this plan is left out.
void FrameBrowser::Impl::show_count() {
  const std::size_t frames = frame_count();
  std::string text = Tf("frames_count", frames);
  if (const std::size_t out = state->left_out_count(); out > 0) text += " | " + Tf("left_out_by_hand", out);
  count->setText(qs(text));
}

// Clamps the current index to the last frame and writes it back, so a shorter plan keeps a valid
// position. Check and slider are silenced so setting them does not call set_left_out or show_frame
// again; the strip's own change reaches show_frame, which returns early when all three agree.
void FrameBrowser::Impl::show_current() {
  const std::size_t frames = frame_count();
  const bool any = frames > 0;
  slider->setEnabled(any);
  check->setEnabled(any);
  if (!any) {
    position->setText(qT("frames_none"));
    before->clear();
    after->clear();
    check->setChecked(false);
    // With no frames there is nothing to compute, so the views count as ready.
    views_ready = true;
    return;
  }
  const std::size_t i = std::min(state->current, frames - 1);
  state->current = i;
  const PlannedFrame& frame = (*state->frames)[i];
  QString where = qs(Tf("frames_position", i + 1, frames));
  if (frame.when) where += QStringLiteral(" | ") + qs(format_wall_minutes(*frame.when));
  where += QStringLiteral(" | ") + QFileInfo(qs(frame.path)).fileName();
  position->setText(where);
  const QSignalBlocker quiet_check(check);
  check->setChecked(state->is_left_out(i));
  const QSignalBlocker quiet_slider(slider);
  slider->setValue(static_cast<int>(i));
  const QModelIndex at = model->index(static_cast<int>(i));
  if (strip->currentIndex() != at) strip->setCurrentIndex(at);
  strip->scrollTo(at);
  update_visible();
  start_views();
}

// The frame under the slider as the plan gives it, and after the
// processors: they see the frames before it first (and after it, with
// look-ahead), as they would in the run, but no more than a few.
void FrameBrowser::Impl::start_views() {
  // Raising the generation makes a running task stop at its next check and drop its result;
  // clear() removes tasks not yet started. Closed or empty, views_ready stays false.
  views_ready = false;
  const std::uint64_t generation = ++*view_generation;
  view_pool.clear();
  if (!state->open) return;
  const std::size_t frames = frame_count();
  if (frames == 0) return;
  const std::size_t i = state->current;
  // The frames the processors see, in order, and where the one looked at is.
  std::vector<std::string> paths;
  std::size_t at = 0;
  if (processing) {
    std::vector<std::string> earlier;
    // Walks back from the frame looked at, skipping left-out frames, until six are found, then
    // reverses them so the oldest comes first. With i = 10 and frame 8 left out, paths become 3,
    // 4, 5, 6, 7, 9, 10 and at is 6.
    for (std::size_t k = i; k-- > 0 && earlier.size() < static_cast<std::size_t>(kNeighbours);)
      if (!state->is_left_out(k)) earlier.push_back((*state->frames)[k].path);
    paths.assign(earlier.rbegin(), earlier.rend());
    at = paths.size();
    paths.push_back((*state->frames)[i].path);
    // Centred smoothing also looks ahead, so up to six following frames that are not left out are
    // added after the current one.
    if (chain.smoothing == Smoothing::centred) {
      for (std::size_t k = i + 1, n = 0; k < frames && n < static_cast<std::size_t>(kNeighbours); ++k)
        if (!state->is_left_out(k)) paths.push_back((*state->frames)[k].path), ++n;
    }
  } else {
    paths.push_back((*state->frames)[i].path);
  }
  const PictureBox box{static_cast<int>(kViewWidth * ratio), static_cast<int>(kViewHeight * ratio)};
  // Everything the task needs is captured by value; only deliver reaches the Impl, and it runs
  // only through the receiver while the loader still has a target.
  view_pool.start([loader = loader, live = view_generation, generation, paths = std::move(paths), at, box,
                   chain = chain, processing = processing,
                   deliver = [this](std::uint64_t g, QImage b, QImage a) { views_done(g, b, a); }] {
    const auto current = [&] { return live->load() == generation; };
    cv::Mat plain = picture_of(paths[at], box);
    cv::Mat processed;
    if (processing && !plain.empty()) {
      try {
        FrameChain processors(chain);
        const ChainSink take = [&](ChainOutput&& out) {
          // The processors report frames by the index pushed with them; only the output for the
          // frame looked at is kept.
          if (out.image == static_cast<int>(at)) processed = std::move(out.frame);
        };
        for (std::size_t k = 0; k < paths.size(); ++k) {
          if (!current()) return;
          // The current frame is pushed as a clone because plain is still needed for the before
          // view after the push takes its frame.
          cv::Mat frame = k == at ? plain.clone() : picture_of(paths[k], box);
          if (frame.empty()) continue;
          // Neighbours of another size are scaled to the current frame's size, so the chain gets
          // frames of one size.
          if (frame.size() != plain.size()) cv::resize(frame, frame, plain.size(), 0, 0, cv::INTER_AREA);
          processors.push(std::move(frame), static_cast<int>(k), take);
        }
        // Releases frames the chain still holds, such as those waiting for look-ahead.
        processors.flush(take);
      } catch (const std::exception&) {
        // A failing chain leaves the after view empty, which views_done shows as unreadable.
        processed.release();
      }
    }
    QImage before_image = image_of_rgb(plain);
    QImage after_image = image_of_rgb(processed);
    std::lock_guard lock(loader->mutex);
    if (loader->target == nullptr || !current()) return;
    QMetaObject::invokeMethod(
        loader->target,
        [deliver, generation, b = std::move(before_image), a = std::move(after_image)] {
          deliver(generation, b, a);
        },
        Qt::QueuedConnection);
  });
}

// Runs on the UI thread; results of an older request are ignored, and a null image turns the label
// into the unreadable notice.
void FrameBrowser::Impl::views_done(std::uint64_t generation, const QImage& before_image,
                                    const QImage& after_image) {
  if (generation != view_generation->load()) return;
  const auto show = [this](QLabel* label, QImage image) {
    if (image.isNull()) {
      label->setPixmap({});
      label->setText(qT("frames_unreadable"));
      return;
    }
    image.setDevicePixelRatio(ratio);
    label->setPixmap(QPixmap::fromImage(image));
  };
  show(before, before_image);
  if (processing) {
    show(after, after_image);
  } else {
    after->setPixmap({});
    after->setText(qT("frames_no_processing"));
  }
  views_ready = true;
}

FrameBrowser::FrameBrowser(std::shared_ptr<FrameBrowserState> state, std::function<void()> left_out_changed,
                           QWidget* parent)
    : QWidget(parent), d_(std::make_unique<Impl>()) {
  Impl& d = *d_;
  d.q = this;
  d.state = std::move(state);
  d.left_out_changed = std::move(left_out_changed);
  d.ratio = devicePixelRatioF();
  d.thumb_pool.setMaxThreadCount(kThumbThreads);
  d.view_pool.setMaxThreadCount(1);
  // The window's own thread comes first on a busy machine.
  d.thumb_pool.setThreadPriority(QThread::LowPriority);
  d.view_pool.setThreadPriority(QThread::LowPriority);
  // Results go to the receiver, a member of the Impl, so deliver may hold a raw Impl pointer.
  d.loader->target = &d.receiver;
  d.loader->box = QSize(static_cast<int>(kThumbWidth * d.ratio), static_cast<int>(kThumbHeight * d.ratio));
  d.loader->deliver = [impl = &d](Loader::Request request, QImage image) {
    impl->thumbnail_ready(request, std::move(image));
  };
  d.waiting = filled(d.loader->box, QColor(200, 200, 200), d.ratio);
  d.unreadable = filled(d.loader->box, QColor(120, 40, 40), d.ratio);

  setObjectName("frame_browser");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(10, 5, 10, 5);
  auto* group = new QGroupBox(qT("frames_group"), this);
  group->setObjectName("frames_group");
  outer->addWidget(group);
  auto* inner = new QVBoxLayout(group);
  inner->setContentsMargins(10, 10, 10, 10);

  auto* head = new QHBoxLayout();
  inner->addLayout(head);
  d.open_button = new QToolButton(group);
  d.open_button->setObjectName("btn_frames_open");
  d.open_button->setCheckable(true);
  d.open_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  d.open_button->setText(qT("frames_show"));
  d.open_button->setAccessibleName(qT("frames_show"));
  d.open_button->setFocusPolicy(Qt::StrongFocus);
  head->addWidget(d.open_button);
  d.count = new QLabel(group);
  d.count->setObjectName("lbl_frames_count");
  head->addWidget(d.count, 1);

  d.panel = new QWidget(group);
  inner->addWidget(d.panel);
  auto* body = new QVBoxLayout(d.panel);
  body->setContentsMargins(0, 6, 0, 0);

  d.strip = new QListView(d.panel);
  d.strip->setObjectName("frames_strip");
  d.strip->setAccessibleName(qT("frames_strip"));
  d.strip->setViewMode(QListView::IconMode);
  d.strip->setFlow(QListView::LeftToRight);
  d.strip->setWrapping(false);
  d.strip->setMovement(QListView::Static);
  d.strip->setUniformItemSizes(true);
  d.strip->setWordWrap(true);
  d.strip->setSelectionMode(QAbstractItemView::SingleSelection);
  d.strip->setEditTriggers(QAbstractItemView::NoEditTriggers);
  d.strip->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  d.strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  d.strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  d.strip->setIconSize(QSize(kThumbWidth, kThumbHeight));
  const int line = d.strip->fontMetrics().height();
  // Tall enough for the picture and two text lines, the height of a left-out label, plus spacing.
  d.strip->setGridSize(QSize(kThumbWidth + 10, kThumbHeight + 2 * line + 8));
  // Fixed to one row of items, the always-on scroll bar and the frame.
  d.strip->setFixedHeight(d.strip->gridSize().height() + d.strip->horizontalScrollBar()->sizeHint().height() +
                          2 * d.strip->frameWidth() + 4);
  d.model = new FrameStripModel(
      *d.state, [impl = &d](int row) { return impl->picture(row); }, d.strip);
  d.model->item_size = d.strip->gridSize() - QSize(4, 4);
  d.strip->setModel(d.model);
  body->addWidget(d.strip);

  auto* scrub = new QHBoxLayout();
  body->addLayout(scrub);
  d.slider = new QSlider(Qt::Horizontal, d.panel);
  d.slider->setObjectName("frames_slider");
  d.slider->setAccessibleName(qT("frames_slider"));
  d.slider->setPageStep(10);
  scrub->addWidget(d.slider, 1);
  d.position = new QLabel(d.panel);
  d.position->setObjectName("lbl_frames_position");
  d.position->setTextFormat(Qt::PlainText);
  d.position->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  body->addWidget(d.position);

  auto* views = new QHBoxLayout();
  body->addLayout(views);
  const auto view = [&](const char* key) {
    auto* column = new QVBoxLayout();
    auto* title = new QLabel(qT(key), d.panel);
    column->addWidget(title);
    auto* label = new QLabel(d.panel);
    label->setObjectName(key);
    label->setAccessibleName(qT(key));
    label->setFixedSize(kViewWidth, kViewHeight);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("background: palette(mid);"));
    column->addWidget(label);
    views->addLayout(column);
    return label;
  };
  d.before = view("frames_before");
  d.after = view("frames_after");
  views->addStretch(1);
  d.check = new QCheckBox(qT("frames_leave_out"), d.panel);
  d.check->setObjectName("chk_frame_left_out");
  body->addWidget(d.check);

  // Key presses on the strip and the slider are caught here; the viewport's resize and show events
  // refresh the visible range.
  for (QWidget* w : {static_cast<QWidget*>(d.strip), static_cast<QWidget*>(d.slider)})
    w->installEventFilter(this);
  d.strip->viewport()->installEventFilter(this);

  connect(d.open_button, &QToolButton::toggled, this, [this](bool on) { set_open(on); });
  connect(d.slider, &QSlider::valueChanged, this, [this](int v) { show_frame(static_cast<std::size_t>(v)); });
  connect(d.strip->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& at) {
            if (at.isValid()) show_frame(static_cast<std::size_t>(at.row()));
          });
  connect(d.strip->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { d_->update_visible(); });
  connect(d.check, &QCheckBox::toggled, this, [this](bool out) { set_left_out(d_->state->current, out); });

  // An empty plan gives the range 0 to 0.
  d.slider->setRange(0, std::max(0, static_cast<int>(d.frame_count()) - 1));
  d.show_count();
  // Applies the stored open state, which also fills the views when open.
  set_open(d.state->open);
}

// With target cleared under the lock, no worker posts again, and with wanted emptied each worker
// exits at its next take. A view generation of 0 never matches, since start_views raises it before
// use. Both pools are waited for because running tasks still reach the Impl.
FrameBrowser::~FrameBrowser() {
  {
    std::lock_guard lock(d_->loader->mutex);
    d_->loader->target = nullptr;
    d_->loader->wanted.clear();
  }
  d_->view_generation->store(0);
  d_->thumb_pool.clear();
  d_->view_pool.clear();
  d_->thumb_pool.waitForDone();
  d_->view_pool.waitForDone();
}

void FrameBrowser::set_plan(std::shared_ptr<const std::vector<PlannedFrame>> frames,
                            const SynthesisRequest& request) {
  Impl& d = *d_;
  ChainSettings chain = chain_settings_of(request);
  // same_processing compares every chain setting the views depend on, so an unchanged request does
  // not recompute them.
  const bool processing = chain.stabilize || chain.deflicker;
  const bool same_processing =
      processing == d.processing && chain.stabilize == d.chain.stabilize &&
      chain.deflicker == d.chain.deflicker && chain.crop_ratio == d.chain.crop_ratio &&
      chain.smoothing == d.chain.smoothing && chain.camera_path == d.chain.camera_path;
  d.chain = std::move(chain);
  d.processing = processing;
  // Same frame list and row count: the strip stays, and the views are redone only if the
  // processing changed.
  if (frames == d.state->frames && d.model->rowCount({}) == static_cast<int>(d.frame_count())) {
    if (!same_processing) d.start_views();
    return;
  }
  // The loader's generation is raised and its queues emptied inside the reset, so results still in
  // flight for the old list are dropped.
  d.model->reset([&] {
    d.state->frames = std::move(frames);
    std::lock_guard lock(d.loader->mutex);
    d.loader->generation += 1;
    d.loader->wanted.clear();
    d.loader->queued.clear();
  });
  {
    // Silenced so the new range does not move the current frame through show_frame; show_current
    // clamps it afterwards.
    const QSignalBlocker quiet(d.slider);
    d.slider->setRange(0, std::max(0, static_cast<int>(d.frame_count()) - 1));
  }
  d.show_count();
  d.show_current();
}

// Closed, the whole widget is hidden, not only the panel.
void FrameBrowser::set_open(bool open) {
  Impl& d = *d_;
  d.state->open = open;
  {
    const QSignalBlocker quiet(d.open_button);
    d.open_button->setChecked(open);
  }
  d.open_button->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  d.panel->setVisible(open);
  // Closed, the whole browser is out of the page; its button lives in the
  // sources' row.
  setVisible(open);
  // Opening recomputes the views, which start_views skips while closed.
  if (open) d.show_current();
}

bool FrameBrowser::is_open() const { return d_->state->open; }

// Returns early when the slider, the strip and the state already agree, so their signals calling
// back end here.
void FrameBrowser::show_frame(std::size_t index) {
  Impl& d = *d_;
  if (d.frame_count() == 0) return;
  index = std::min(index, d.frame_count() - 1);
  if (index == d.state->current && d.slider->value() == static_cast<int>(index) &&
      d.strip->currentIndex().row() == static_cast<int>(index))
    return;
  d.state->current = index;
  d.show_current();
}

std::size_t FrameBrowser::current() const { return d_->state->current; }

void FrameBrowser::toggle_current() {
  set_left_out(d_->state->current, !d_->state->is_left_out(d_->state->current));
}

void FrameBrowser::set_left_out(std::size_t index, bool out) {
  Impl& d = *d_;
  // Out of range or already in the asked state, nothing changes and no one is told.
  if (index >= d.frame_count() || d.state->is_left_out(index) == out) return;
  const std::string& path = (*d.state->frames)[index].path;
  if (out) {
    d.state->left_out.insert(path);
  } else {
    d.state->left_out.erase(path);
  }
  d.model->changed(static_cast<int>(index));
  // Only a change to the frame looked at restarts the views.
  if (index == d.state->current) {
    const QSignalBlocker quiet(d.check);
    d.check->setChecked(out);
    // The neighbours the processors see have changed.
    d.start_views();
  }
  d.show_count();
  if (d.left_out_changed) d.left_out_changed();
}

// The viewport's events only refresh the visible range and pass on. Space toggles the current
// frame, Delete leaves it out, Insert takes it back; these keys are consumed, all others pass on.
bool FrameBrowser::eventFilter(QObject* watched, QEvent* event) {
  Impl& d = *d_;
  if (watched == d.strip->viewport()) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) d.update_visible();
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Space:
      toggle_current();
      return true;
    case Qt::Key_Delete:
      set_left_out(d.state->current, true);
      return true;
    case Qt::Key_Insert:
      set_left_out(d.state->current, false);
      return true;
    default:
      return false;
  }
}

QListView* FrameBrowser::strip() const { return d_->strip; }
QSlider* FrameBrowser::slider() const { return d_->slider; }
QLabel* FrameBrowser::before_view() const { return d_->before; }
QLabel* FrameBrowser::after_view() const { return d_->after; }
QCheckBox* FrameBrowser::leave_out_check() const { return d_->check; }
QToolButton* FrameBrowser::open_button() const { return d_->open_button; }
std::size_t FrameBrowser::thumbnails_decoded() const { return d_->decoded; }
std::size_t FrameBrowser::cache_bytes() const { return d_->cache.bytes(); }
bool FrameBrowser::views_ready() const { return d_->views_ready; }

// True when nothing is shown; false before a range has been measured or while any visible row is
// missing from the cache.
bool FrameBrowser::visible_thumbnails_ready() const {
  const Impl& d = *d_;
  if (d.frame_count() == 0 || !d.panel->isVisible()) return true;
  std::lock_guard lock(d.loader->mutex);
  const int last = std::min(d.loader->last_visible, static_cast<int>(d.frame_count()) - 1);
  if (last < d.loader->first_visible) return false;
  for (int row = std::max(0, d.loader->first_visible); row <= last; ++row)
    if (!d.cache.contains(d.key_of(row))) return false;
  return true;
}

}  // namespace qc
