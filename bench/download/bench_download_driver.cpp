// Runs one download run headless, as the window would: the engine on its own
// worker thread, posted closures drained by the main thread.
//   bench_download_driver <url file> <save folder> <threads> [timeout]
// Prints the counters and the wall time of the run.
#include <chrono>
#include <cstdio>
#include <string>

#include "base/catalogue.h"
#include "base/dispatcher.h"
#include "download/download_engine.h"
#include "download/download_settings.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <url file> <save folder> <threads> [timeout]\n", argv[0]);
    return 2;
  }
  qc::set_current_lang("en");
  qc::Dispatcher main_thread;
  qc::UiBridge bridge([&](qc::UiBridge::Closure c) { main_thread.post(std::move(c)); },
                      [](const std::string& line) { std::fputs(line.c_str(), stderr); });
  qc::DownloadState state;
  qc::Settings settings;
  settings.dl_file_path.set(argv[1]);
  settings.dl_save_dir.set(argv[2]);
  settings.dl_thread_count.set(std::stoi(argv[3]));
  if (argc > 4) settings.dl_timeout.set(argv[4]);

  long long updates = 0;
  qc::DownloadResult result;
  qc::DownloadView view;
  view.update_dl_ui = [&] { ++updates; };
  // The result is a run's last post.
  view.finished = [&](const qc::DownloadResult& r) {
    result = r;
    main_thread.post_quit();
  };

  const auto start = std::chrono::steady_clock::now();
  {
    qc::DownloadEngine engine(state, bridge, view);
    engine.start(qc::make_download_request(settings));
    main_thread.run();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("success %lld fail %lld skip %lld bytes %lld updates %lld wall %.3f s\n",
              static_cast<long long>(result.success), static_cast<long long>(result.fail),
              static_cast<long long>(result.skip), static_cast<long long>(result.bytes_written), updates,
              seconds);
  return result.outcome == qc::DownloadResult::Outcome::completed && result.fail == 0 ? 0 : 1;
}
