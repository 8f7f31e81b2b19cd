// Runs one download run headless, as the window would: the engine on its own
// worker thread, posted closures drained by the main thread.
//   bench_download_driver <url file> <save folder> <threads> [timeout]
// Prints the counters and the wall time of the run.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "app/catalogue/catalogue.h"
#include "download/download_engine.h"

namespace {

class MainThreadQueue {
 public:
  void post(qc::UiBridge::Closure c) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(c));
    }
    changed_.notify_one();
  }
  // Runs closures until `done` holds after one of them.
  template <class Done>
  void run_until(Done done) {
    for (;;) {
      qc::UiBridge::Closure next;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !queue_.empty(); });
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      next();
      if (done()) return;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<qc::UiBridge::Closure> queue_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <url file> <save folder> <threads> [timeout]\n", argv[0]);
    return 2;
  }
  qc::set_current_lang("en");
  MainThreadQueue main_thread;
  qc::UiBridge bridge([&](qc::UiBridge::Closure c) { main_thread.post(std::move(c)); },
                      [](const std::string& line) { std::fputs(line.c_str(), stderr); });
  qc::DownloadState state;
  qc::Settings settings;
  settings.dl_file_path.set(argv[1]);
  settings.dl_save_dir.set(argv[2]);
  settings.dl_thread_count.set(std::stoi(argv[3]));
  if (argc > 4) settings.dl_timeout.set(argv[4]);

  bool finished = false;
  long long updates = 0;
  qc::DownloadView view;
  view.update_dl_ui = [&] { ++updates; };
  view.show_info = [&](const std::string&, const std::string&) { finished = true; };

  const auto start = std::chrono::steady_clock::now();
  {
    qc::DownloadEngine engine(state, settings, bridge, view);
    engine.start_run();
    main_thread.run_until([&] { return finished; });
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("success %lld fail %lld skip %lld updates %lld wall %.3f s\n",
              static_cast<long long>(state.dl_success.load()), static_cast<long long>(state.dl_fail.load()),
              static_cast<long long>(state.dl_skip.load()), updates, seconds);
  return state.dl_fail.load() == 0 ? 0 : 1;
}
