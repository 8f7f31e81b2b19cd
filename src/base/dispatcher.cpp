#include "base/dispatcher.h"

#include <exception>
#include <iostream>

namespace qc {

void Dispatcher::post(Closure c) {
  if (!c) return;  // an empty closure would read as quit
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(c));
  }
  ready_.notify_one();
}

void Dispatcher::post_quit() {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Closure{});
  }
  ready_.notify_one();
}

void Dispatcher::run() {
  for (;;) {
    Closure next;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return !queue_.empty(); });
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!next) return;
    // As in the window's event loop: a failing closure is reported and the
    // loop carries on.
    try {
      next();
    } catch (const std::exception& e) {
      std::cerr << e.what() << '\n';
    } catch (...) {
      std::cerr << "unknown failure in a posted update\n";
    }
  }
}

}  // namespace qc
