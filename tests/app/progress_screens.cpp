// Drives the real window through a download run and a time-lapse at once
// and saves pictures of it mid-run and after the end, in both languages,
// for scripts/screenshots.sh (run under a virtual X server). The boxes that
// end the jobs are recorded, not shown, so that nothing waits for a click.
//
//   progress_screens OUT_DIR URL_FILE SAVE_DIR IMAGE_FOLDER VIDEO_PATH
#include <QApplication>
#include <QDeadlineTimer>
#include <QMainWindow>
#include <QScrollArea>
#include <QTabWidget>
#include <cstdio>
#include <functional>

#include "app/image_downloader_app.h"
#include "download/download_engine.h"
#include "download/ui/download_tab.h"
#include "support/scripted_dialogs.h"
#include "video/synthesis_job.h"
#include "video/ui/video_tab.h"

namespace {

void spin(
    int ms, const std::function<bool()>& done = [] { return false; }) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired() && !done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s OUT_DIR URL_FILE SAVE_DIR IMAGE_FOLDER VIDEO_PATH\n", argv[0]);
    return 2;
  }
  QApplication qapp(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  QMainWindow root;
  qc::test::ScriptedDialogs dialogs;
  qc::ImageDownloaderApp app(&root, dialogs, {});
  // The size the program picks for the screen, as at its start.
  app.fit_to_screen();
  root.show();
  spin(500);

  app.settings().dl_file_path.set(argv[2]);
  app.settings().dl_save_dir.set(argv[3]);
  app.settings().dl_thread_count.set(2);
  app.video_state().vid_source_folders.append(argv[4]);
  app.settings().vid_save_path.set(argv[5]);
  app.settings().vid_resolution.set("1080p (1920x1080)");
  // A rebuild there and back fills the folder list with the folder added above.
  app.switch_language("en");
  app.switch_language("zh");
  app.fit_to_screen();

  const auto shot = [&](int tab, const char* name) {
    app.notebook->setCurrentIndex(tab);
    spin(300);
    const QString path = out + "/" + name + ".png";
    root.grab().save(path);
    std::printf("%s\n", path.toLocal8Bit().constData());
    // The whole page as well where the window shows only part of it (a
    // large scale): the bar and the status are at its lower end.
    if (app.main_frame->height() > app.canvas->viewport()->height()) {
      const QString page = out + "/" + name + "-page.png";
      app.main_frame->grab().save(page);
      std::printf("%s\n", page.toLocal8Bit().constData());
    }
  };
  const auto both = [&](const char* moment, const char* lang) {
    shot(0, qPrintable(QString("download-%1-%2").arg(moment, lang)));
    shot(1, qPrintable(QString("video-%1-%2").arg(moment, lang)));
  };

  app.download_tab().toggle_download();
  app.video_tab().toggle_video();
  // Long enough for both rates to settle.
  spin(5000);
  both("running", "zh");
  app.switch_language("en");
  app.fit_to_screen();
  spin(1500);
  both("running", "en");

  spin(180000, [&] { return !app.download_job().alive() && !app.synthesis_job().alive(); });
  spin(1000);
  both("ended", "en");
  app.switch_language("zh");
  app.fit_to_screen();
  spin(500);
  both("ended", "zh");
  for (const auto& box : dialogs.shown)
    std::printf("box %s: %s | %s\n", box.kind.c_str(), qPrintable(box.title), qPrintable(box.message));
  return 0;
}
