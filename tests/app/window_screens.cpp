// Drives the real window through what a user sees before and around a run,
// and saves pictures of it in both languages, for scripts/screenshots.sh
// (run under a virtual X server): the download tab with its options and its
// summary line, the video tab with two folders of dated photos and its
// long-term choices, the "Make URL list..." dialog, the About window, and
// every message box of the window as the real QMessageBox over the window.
// Values are set in code; nothing depends on where a control is drawn.
//
//   window_screens OUT_DIR WORK_DIR
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "app/about_dialog.h"
#include "app/image_downloader_app.h"
#include "download/download_engine.h"
#include "download/ui/download_tab.h"
#include "download/ui/url_list_dialog.h"
#include "gui/dialog_service.h"
#include "video/ui/frame_browser.h"
#include "video/ui/video_tab.h"

namespace fs = std::filesystem;

namespace {

void spin(
    int ms, const std::function<bool()>& done = [] { return false; }) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired() && !done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void say_saved(const QString& path) { std::printf("%s\n", path.toLocal8Bit().constData()); }

// The part of the screen around `window` and `over` (a box or dialog on top
// of it), read back from the X root window, so that separate top-level
// windows come out as the user sees them.
void grab_around(const QWidget* window, const QWidget* over, const QString& path) {
  QScreen* screen = window->screen();
  QRect area = window->frameGeometry();
  if (over != nullptr) area = area.united(over->frameGeometry());
  area = area.adjusted(-16, -16, 16, 16).intersected(screen->geometry());
  screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(path);
  say_saved(path);
}

// The real message boxes, each one saved as a picture once it is up and then
// answered: No to a question (so that nothing is replaced or created), Ok
// to the others.
class GrabbingDialogs : public qc::DialogService {
 public:
  GrabbingDialogs(const QMainWindow& window, QString out) : window_(window), out_(std::move(out)) {}

  // File name (without ".png") of the next box's picture.
  QString next_name;
  int boxes_shown = 0;

  void information(QWidget* p, const QString& t, const QString& m) override {
    arm();
    real_.information(p, t, m);
  }
  void warning(QWidget* p, const QString& t, const QString& m) override {
    arm();
    real_.warning(p, t, m);
  }
  void error(QWidget* p, const QString& t, const QString& m) override {
    arm();
    real_.error(p, t, m);
  }
  bool ask(QWidget* p, const QString& t, const QString& m, Answer enter_answer) override {
    arm();
    return real_.ask(p, t, m, enter_answer);
  }
  int ask_three(QWidget* p, const QString& t, const QString& m, const QString& first, const QString& second,
                const QString& third) override {
    arm();
    return real_.ask_three(p, t, m, first, second, third);
  }
  // No file dialog is opened by this program; each counts as cancelled.
  std::optional<QString> open_file(QWidget*, const QString&) override { return std::nullopt; }
  std::optional<QString> choose_directory(QWidget*) override { return std::nullopt; }
  std::optional<QString> save_file(QWidget*, const QString&, const QString&, const QString&) override {
    return std::nullopt;
  }
  bool open_external(const QString&) override { return true; }

 private:
  void arm() {
    ++boxes_shown;
    const QString name = next_name.isEmpty() ? QString("box-unexpected-%1").arg(boxes_shown) : next_name;
    next_name.clear();
    // Long enough for the box to be placed over the window and drawn.
    QTimer::singleShot(800, [this, name] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) {
        std::fprintf(stderr, "no box up for %s\n", qPrintable(name));
        return;
      }
      grab_around(&window_, box, out_ + "/" + name + ".png");
      QAbstractButton* answer = box->button(QMessageBox::No);
      if (answer == nullptr) answer = box->button(QMessageBox::Ok);
      if (answer != nullptr) answer->click();
    });
  }

  const QMainWindow& window_;
  QString out_;
  qc::QtDialogService real_;
};

// A webcam picture of `hour` o'clock: a sky as bright as the hour, the sun on
// its arc, a horizon and a building, and the time written in.
void write_photo(const std::string& path, int day, int hour, bool dated) {
  const double light = std::max(0.0, std::sin((hour - 6) * M_PI / 12.0));
  cv::Mat image(180, 320, CV_8UC3);
  for (int y = 0; y < 120; ++y) {
    const double t = y / 120.0;
    const cv::Scalar sky(30 + 200 * light - 40 * t, 20 + 150 * light - 20 * t, 15 + 90 * light);
    cv::line(image, {0, y}, {319, y}, sky);
  }
  cv::rectangle(image, cv::Rect(0, 120, 320, 60), cv::Scalar(30, 60 + 70 * light, 40 + 30 * light),
                cv::FILLED);
  if (light > 0) {
    const int x = static_cast<int>(20 + (hour - 6) * 280 / 12.0);
    const int y = static_cast<int>(110 - 90 * light);
    cv::circle(image, {x, y}, 12, cv::Scalar(80, 220, 255), cv::FILLED);
  }
  cv::rectangle(image, cv::Rect(200 + day * 4, 70, 50, 55), cv::Scalar(90, 90, 110 + 60 * light), cv::FILLED);
  char text[32];
  std::snprintf(text, sizeof text, "Dec %02d %02d:00", day, hour);
  cv::putText(image, text, {8, 170}, cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(240, 240, 240), 1,
              cv::LINE_AA);
  if (!cv::imwrite(path, image)) throw std::runtime_error("cannot write " + path);
  if (!dated) return;
  char when[32];
  std::snprintf(when, sizeof when, "2026:12:%02d %02d:00:00", day, hour);
  auto file = Exiv2::ImageFactory::open(path);
  file->readMetadata();
  Exiv2::ExifData exif;
  exif["Exif.Photo.DateTimeOriginal"] = std::string(when);
  file->setExifData(exif);
  file->writeMetadata();
}

// A loopback port that nothing listens on: bound, read and closed again.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

void write_lines(const fs::path& path, const std::vector<std::string>& lines) {
  std::ofstream file(path);
  for (const auto& line : lines) file << line << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT_DIR WORK_DIR\n", argv[0]);
    return 2;
  }
  QApplication qapp(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  const fs::path work = fs::absolute(argv[2]);

  // A two-day webcam list, a save folder that has the first morning already
  // (named by the whole path), and a list whose server is not there.
  std::vector<std::string> urls;
  for (const int day : {13, 14})
    for (int minutes = 0; minutes < 24 * 60; minutes += 10) {
      char url[96];
      std::snprintf(url, sizeof url, "https://webcam.example.invalid/cam/202612%02d/%02d%02d.jpg", day,
                    minutes / 60, minutes % 60);
      urls.emplace_back(url);
    }
  fs::create_directories(work / "saved");
  for (int minutes = 6 * 60; minutes < 9 * 60; minutes += 10) {
    char name[64];
    std::snprintf(name, sizeof name, "cam_20261213_%02d%02d.jpg", minutes / 60, minutes % 60);
    write_lines(work / "saved" / name, {"x"});
  }
  write_lines(work / "webcam_urls.txt", urls);
  const int port = closed_port();
  std::vector<std::string> dead;
  for (int i = 1; i <= 12; ++i)
    dead.push_back("http://127.0.0.1:" + std::to_string(port) + "/cam/" + std::to_string(i) + ".jpg");
  write_lines(work / "offline_urls.txt", dead);
  fs::create_directories(work / "offline_saved");

  // Two folders of dated photos: three days every two hours, and two days
  // every three hours with the day between them missing and one photo
  // without a capture time.
  const fs::path east = work / "cam_east", west = work / "cam_west";
  fs::create_directories(east);
  fs::create_directories(west);
  for (const int day : {10, 11, 12})
    for (int hour = 0; hour < 24; hour += 2)
      write_photo(
          (east / ("east_" + std::to_string(day) + "_" + std::to_string(100 + hour).substr(1) + ".jpg"))
              .string(),
          day, hour, true);
  for (const int day : {14, 16})
    for (int hour = 0; hour < 24; hour += 3)
      write_photo(
          (west / ("west_" + std::to_string(day) + "_" + std::to_string(100 + hour).substr(1) + ".jpg"))
              .string(),
          day, hour, true);
  write_photo((west / "west_extra.jpg").string(), 16, 12, false);
  fs::create_directories(work / "video");
  const fs::path video = work / "video" / "december.mp4";

  QMainWindow root;
  GrabbingDialogs dialogs(root, out);
  qc::ImageDownloaderApp app(&root, dialogs, {});
  app.fit_to_screen();
  root.show();
  spin(500);

  auto& s = app.settings();
  s.dl_file_path.set((work / "webcam_urls.txt").string());
  s.dl_save_dir.set((work / "saved").string());
  s.dl_retries.set(3);
  s.dl_images_only.set(true);
  s.dl_name_by_path.set(true);
  app.video_tab().add_folder(east.string());
  app.video_tab().add_folder(west.string());
  s.vid_save_path.set(video.string());
  s.vid_resolution.set("1080p (1920x1080)");
  s.filter_enable.set(true);
  s.filter_start.set("07:00");
  s.filter_end.set("19:00");
  s.vid_per_day.set(2);
  s.vid_around.set("12:00");
  s.vid_min_brightness.set(40);
  s.vid_stamp.set(true);
  s.vid_stamp_format.set("%Y-%m-%d %H:%M");
  s.vid_stabilize.set(true);
  s.vid_fixed_camera.set(true);

  const auto window_shot = [&](const QString& name) {
    const QString path = out + "/" + name + ".png";
    root.grab().save(path);
    say_saved(path);
  };
  // The whole page of the current tab, also what lies below the window's
  // lower edge.
  const auto page_shot = [&](const QString& name) {
    if (app.main_frame->height() <= app.canvas->viewport()->height()) return;
    const QString path = out + "/" + name + ".png";
    app.main_frame->grab().save(path);
    say_saved(path);
  };
  const auto summaries_ready = [&] {
    const auto& dl = app.download_tab();
    const auto& vid = app.video_tab();
    return dl.lbl_dl_summary && !dl.lbl_dl_summary->text().isEmpty() && vid.lbl_first_frame &&
           !vid.lbl_first_frame->pixmap().isNull() && vid.lbl_summary && !vid.lbl_summary->text().isEmpty();
  };

  for (const char* lang : {"zh", "en"}) {
    app.switch_language(lang);
    app.fit_to_screen();
    spin(300);
    spin(15000, summaries_ready);
    spin(500);

    app.notebook->setCurrentIndex(0);
    spin(300);
    window_shot(QString("download-summary-%1").arg(lang));
    app.notebook->setCurrentIndex(1);
    spin(300);
    window_shot(QString("video-summary-%1").arg(lang));
    page_shot(QString("video-summary-%1-page").arg(lang));

    // The frame browser open on the third frame, the second left out.
    if (qc::FrameBrowser* browser = app.video_tab().frame_browser) {
      browser->set_open(true);
      browser->show_frame(1);
      browser->set_left_out(1, true);
      browser->show_frame(2);
      spin(15000, [&] { return browser->visible_thumbnails_ready() && browser->views_ready(); });
      spin(300);
      app.canvas->ensureWidgetVisible(browser, 0, 0);
      spin(300);
      window_shot(QString("video-frames-%1").arg(lang));
      const QString path = out + QString("/frames-%1.png").arg(lang);
      browser->grab().save(path);
      say_saved(path);
      browser->set_left_out(1, false);
      browser->set_open(false);
      app.canvas->ensureVisible(0, 0);
      spin(300);
    }

    {
      app.notebook->setCurrentIndex(0);
      qc::UrlListDialog list(&root, dialogs);
      list.template_edit()->setText("https://webcam.example.invalid/cam/%Y%m%d/%H%M.jpg");
      list.from_edit()->setText("2026-12-13 00:00");
      list.to_edit()->setText("2026-12-14 23:50");
      list.every_edit()->setText("10m");
      list.show();
      spin(600);
      grab_around(&root, &list, out + QString("/url-list-%1.png").arg(lang));
      list.every_edit()->setText("10x");
      spin(300);
      grab_around(&root, &list, out + QString("/url-list-error-%1.png").arg(lang));
    }

    app.show_about();
    spin(600);
    if (auto* about = root.findChild<qc::AboutDialog*>()) {
      grab_around(&root, about, out + QString("/about-%1.png").arg(lang));
      delete about;
    }

    // The time window's end is not a time: refused before any work.
    app.notebook->setCurrentIndex(1);
    s.filter_end.set("25:00");
    spin(300);
    dialogs.next_name = QString("box-bad-time-%1").arg(lang);
    app.video_tab().toggle_video();
    s.filter_end.set("19:00");

    // A video is there already: asked, and answered No.
    write_lines(video, {"an earlier video"});
    dialogs.next_name = QString("box-replace-%1").arg(lang);
    app.video_tab().toggle_video();
    fs::remove(video);

    // The save folder is not there: offered, and declined.
    app.notebook->setCurrentIndex(0);
    s.dl_save_dir.set((work / "not_yet").string());
    spin(300);
    dialogs.next_name = QString("box-create-folder-%1").arg(lang);
    app.download_tab().toggle_download();

    s.dl_save_dir.set((work / "saved").string());
  }

  // Every URL fails: a warning, not "completed". Last, since a run changes
  // what the tab shows (its counts, the buttons after a run).
  for (const char* lang : {"zh", "en"}) {
    // Each language's run from clean counters, as after Reset.
    auto& counts = app.download_state();
    counts.dl_success.store(0);
    counts.dl_fail.store(0);
    counts.dl_skip.store(0);
    counts.dl_failed_links.clear();
    counts.dl_failed_raw.clear();
    app.switch_language(lang);
    app.fit_to_screen();
    app.notebook->setCurrentIndex(0);
    s.dl_file_path.set((work / "offline_urls.txt").string());
    s.dl_save_dir.set((work / "offline_saved").string());
    s.dl_retries.set(0);
    spin(300);
    dialogs.next_name = QString("box-all-failed-%1").arg(lang);
    const int before = dialogs.boxes_shown;
    app.download_tab().toggle_download();
    spin(60000, [&] { return dialogs.boxes_shown > before && !app.download_job().alive(); });
    spin(300);
    window_shot(QString("download-all-failed-%1").arg(lang));
  }
  return dialogs.boxes_shown == 8 ? 0 : 1;
}
