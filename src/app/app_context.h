// What the tabs share with the application object: its state, its window,
// its way to the UI thread and its dialogs. Everything here outlives every
// rebuild of the window.
#pragma once

#include <string>
#include <vector>

#include "base/settings.h"
#include "base/ui_bridge.h"
#include "download/download_state.h"
#include "video/video_state.h"

class QMainWindow;

namespace qc {

class DialogService;
class DownloadEngine;
class SynthesisJob;

struct AppContext {
  QMainWindow* root;
  Settings& settings;
  DownloadState& download;
  VideoState& video;
  // The two jobs; the tabs start, stop and query them, never their flags.
  DownloadEngine& download_job;
  SynthesisJob& synthesis_job;
  const UiBridge& bridge;
  DialogService& dialogs;
  // Display names of the components found missing at start-up.
  const std::vector<std::string>& missing_libs;
};

}  // namespace qc
