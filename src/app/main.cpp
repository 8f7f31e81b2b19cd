// Program entry: the component check, the window, the event loop, and the
// quiet wind-down of both jobs after the window has closed.
#include <QApplication>
#include <QMainWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#ifdef _WIN32
#include <windows.h>
#endif

#include "app/components.h"
#include "app/image_downloader_app.h"
#include "base/frame_memory.h"
#include "base/safe_file.h"
#include "gui/dialog_service.h"
#include "video/frame_buffers.h"

namespace {

void declare_dpi_awareness() {
#ifdef _WIN32
  // Shcore's SetProcessDpiAwareness(1); absent on older systems, so it is
  // looked up at run time and every failure is ignored.
  if (HMODULE shcore = LoadLibraryW(L"Shcore.dll")) {
    using Fn = HRESULT(WINAPI*)(int);
    if (auto fn = reinterpret_cast<Fn>(GetProcAddress(shcore, "SetProcessDpiAwareness"))) {
      (void)fn(1);
    }
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened, so that no file becomes standard error.
  qc::open_standard_descriptors();
  qc::keep_frame_memory();
  qc::pool_frame_buffers();
  declare_dpi_awareness();
  const std::vector<std::string> missing_libs = qc::check_components(qc::default_component_probes());
  if (!missing_libs.empty()) {
    std::cout << qc::missing_libs_line(missing_libs) << std::endl;
  }

  QApplication application(argc, argv);
  QMainWindow root;
  qc::QtDialogService dialogs;
  // Lives until the process ends: pool threads of a download run may still
  // reach its state after the window has gone.
  auto* app = new qc::ImageDownloaderApp(&root, dialogs, missing_libs);
  app->fit_to_screen();
  root.show();
  application.exec();

  // A time-lapse is stopped and its video finished, within a bound: a
  // window that has gone must not leave the process behind for long.
  app->close_down(std::chrono::seconds(60));
  std::fflush(nullptr);
  // Workers that are not waited for end with the process, as they are.
  std::_Exit(0);
}
