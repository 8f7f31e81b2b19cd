// The start/stop button of a tab. It shows one of three catalogue texts by
// the run's state and keeps one size through all of them (the largest, plus
// its padding), so nothing beside it moves when the state changes.
//
// The texts begin with a symbol, "▶" or "⏹"; the button draws that symbol
// itself, as a plain triangle or square in the text's colour, because fonts
// disagree about them (some draw "⏹" as a colour picture beside a plain
// "▶"). text() stays the catalogue text; the accessible name is the text
// without the symbol.
#pragma once

#include <QPushButton>
#include <QString>

#include "gui/run_state.h"

namespace qc {

class RunButton : public QPushButton {
 public:
  // `start_key` and `stop_key` are catalogue keys; the stopping text is
  // the shared "btn_stopping". The padding is added on each side.
  RunButton(const char* start_key, const char* stop_key, int pad_x, int pad_y, QWidget* parent = nullptr);

  // Text, enabled state and accessible name for `state`.
  void show_state(RunState state);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  enum class Symbol { none, start, stop };
  struct Split {
    Symbol symbol;
    QString label;
  };
  static Split split(const QString& text);
  QSize size_for(const QString& text) const;
  int symbol_extent() const;
  // The icon's width: the symbol and the space after it.
  int symbol_room() const;

  const char* start_key_;
  const char* stop_key_;
  QSize pad_;
};

}  // namespace qc
