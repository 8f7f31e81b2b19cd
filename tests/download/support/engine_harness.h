// An engine with its state, settings and a queued UI, saving into a fresh
// folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/catalogue.h"
#include "download/download_engine.h"
#include "download/download_settings.h"
#include "support/temp_dir.h"
#include "support/ui_queue.h"

namespace qc::test {

struct EngineHarness {
  DownloadState state;
  Settings settings;
  UiQueue ui;
  TempDir dir;
  DownloadEngine engine{state, ui.bridge(), ui.view()};

  explicit EngineHarness(SaveFolder::TempFiles temp_files = SaveFolder::TempFiles::unnamed_where_possible) {
    set_current_lang("en");
    settings.dl_save_dir.set(dir.path());
    settings.dl_thread_count.set(1);
    engine.set_temp_files(temp_files);
  }

  // One whole run (the URL file when `urls` is empty), awaited, then the
  // posted closures.
  // Starts a run over the settings as the tab's Start (or, with `urls`,
  // Retry) does.
  bool start(std::vector<std::string> urls = {}) {
    return engine.start(make_download_request(settings, std::move(urls)));
  }

  void run(std::vector<std::string> urls = {}) {
    EXPECT_TRUE(start(std::move(urls)));
    engine.wait();
    ui.drain();
  }

  std::vector<std::string> failed_links() const { return state.dl_failed_links.copy(); }
  std::vector<std::string> failed_raw() const { return state.dl_failed_raw.copy(); }
};

}  // namespace qc::test
