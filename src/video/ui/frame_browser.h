// The frames of the video before the render: a strip of small pictures of the
// frames the plan keeps, with their capture times, a slider through them, a
// larger view of the frame under the slider beside the same frame after the
// deflicker and the stabilizer, and a check that leaves the frame out of the
// run. Every picture is decoded on worker threads; the window never waits.
#pragma once

#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "video/synthesis_preview.h"
#include "video/synthesis_request.h"

class QCheckBox;
class QLabel;
class QListView;
class QSlider;
class QToolButton;

namespace qc {

// What the browser keeps across rebuilds of the tab (a language switch):
// the frames left out by hand, the frame looked at, whether it is open.
struct FrameBrowserState {
  std::set<std::string> left_out;
  std::size_t current = 0;
  bool open = false;
  // The frames of the plan shown last; null before the first.
  std::shared_ptr<const std::vector<PlannedFrame>> frames;

  bool is_left_out(std::size_t index) const;
  // How many frames of the plan are left out.
  std::size_t left_out_count() const;
  // The paths a run leaves out: those among the plan's frames, or every
  // one listed while no plan is known.
  std::vector<std::string> left_out_list() const;
};

class FrameBrowser : public QWidget {
 public:
  // `left_out_changed` is called after each frame left out or put back.
  FrameBrowser(std::shared_ptr<FrameBrowserState> state, std::function<void()> left_out_changed,
               QWidget* parent = nullptr);
  ~FrameBrowser() override;

  // The frames of a new plan and the request they were planned for (its
  // processors for the view after them). The same list again keeps the
  // strip as it is and only shows the processors' settings anew; null
  // empties the strip.
  void set_plan(std::shared_ptr<const std::vector<PlannedFrame>> frames, const SynthesisRequest& request);

  // Shows or hides the strip and the views; nothing is decoded while hidden.
  void set_open(bool open);
  bool is_open() const;
  // Moves the slider and the strip to frame `index`.
  void show_frame(std::size_t index);
  std::size_t current() const;
  // Leaves the frame under the slider out, or puts it back in.
  void toggle_current();
  void set_left_out(std::size_t index, bool out);

  // The widgets, for tests and the benchmark.
  QListView* strip() const;
  QSlider* slider() const;
  QLabel* before_view() const;
  QLabel* after_view() const;
  QCheckBox* leave_out_check() const;
  QToolButton* open_button() const;
  // Small pictures decoded so far, and what the cache holds.
  std::size_t thumbnails_decoded() const;
  std::size_t cache_bytes() const;
  // Whether the pictures of the strip's visible frames are all there.
  bool visible_thumbnails_ready() const;
  // The view of the current frame and the one after the processors are
  // shown (or said unreadable).
  bool views_ready() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace qc
