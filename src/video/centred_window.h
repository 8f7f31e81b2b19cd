// Smoothing over a window centred on each frame: a frame is held until the
// frames after it have been measured, so that its window can reach as far
// forward as it reaches back. A steady change (a pan, a brightness ramp)
// averages to the frame's own value in such a window and passes untouched,
// where a trailing window would lag behind it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qc {

// How a processor's window lies around the frame it smooths.
enum class Smoothing {
  // The frame and the frames before it; each frame comes out as it goes in.
  trailing,
  // As many frames after the frame as before it; frames come out delayed by
  // half the window, and the last ones when the sequence is flushed.
  centred,
};

// Holds frames with one measured entry each (a camera position, a lightness
// statistic) and hands them back oldest first, each with the entries of its
// window: `half` frames on either side, fewer where the sequence has fewer,
// the same number on both sides so that the window stays centred. With
// `half` 0 every frame is ready as soon as it is pushed: a processor with
// trailing smoothing keeps its processed frames here until they are taken.
template <class Entry, class Frame>
class CentredWindow {
 public:
  struct Taken {
    Frame frame;
    Entry own;
    // The window's entries in frame order, own entry in the middle.
    std::vector<Entry> window;
  };

  explicit CentredWindow(std::size_t half) : half_(half) {}

  void push(const Entry& entry, Frame frame) {
    entries_.push_back(entry);
    frames_.push_back(std::move(frame));
  }

  // Frames pushed and not yet taken.
  std::size_t held() const { return frames_.size(); }
  // The oldest held frame has its whole window.
  bool ready() const { return frames_.size() > half_; }

  // Removes the oldest held frame. Before it is ready() its window is cut to
  // the frames that follow it, as at the end of the sequence: call it then
  // only to flush.
  Taken take() {
    if (frames_.empty()) throw std::logic_error("no frame held");
    const std::size_t before = entries_.size() - frames_.size();
    const std::size_t after = frames_.size() - 1;
    const std::size_t reach = std::min({half_, before, after});
    const auto own = entries_.begin() + static_cast<std::ptrdiff_t>(before);
    Taken taken{std::move(frames_.front()), *own,
                std::vector<Entry>(own - static_cast<std::ptrdiff_t>(reach),
                                   own + static_cast<std::ptrdiff_t>(reach) + 1)};
    frames_.pop_front();
    // The next frame's window starts at most `half` entries before it.
    while (entries_.size() - frames_.size() > half_) entries_.pop_front();
    return taken;
  }

 private:
  std::size_t half_;
  // From the first entry that a held frame's window can still reach.
  std::deque<Entry> entries_;
  // Oldest first; the last entries_ belong to them, one each.
  std::deque<Frame> frames_;
};

}  // namespace qc
