#include "app/image_downloader_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLibraryInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <functional>
#include <iostream>

#include "app/about_dialog.h"
#include "app/components.h"
#include "app/settings_file.h"
#include "download/download_engine.h"
#include "download/ui/download_tab.h"
#include "gui/desktop_notify.h"
#include "gui/dialog_service.h"
#include "gui/fold_box.h"
#include "gui/qt_text.h"
#include "gui/wheel_scroller.h"
#include "video/synthesis_job.h"
#include "video/ui/video_tab.h"

namespace qc {
namespace {

// A posted closure that fails must not take the event loop down.
void run_guarded(const UiBridge::Closure& closure) {
  try {
    closure();
  } catch (const std::exception& e) {
    std::cerr << "Unhandled error in a UI update: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Unhandled error in a UI update" << std::endl;
  }
}

// Asks the application before the main window closes; a close it refuses
// is ignored, and the window stays.
class CloseGuard : public QObject {
 public:
  CloseGuard(std::function<bool()> may_close, QObject* parent)
      : QObject(parent), may_close_(std::move(may_close)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && !may_close_()) {
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<bool()> may_close_;
};

// A menu text with Alt+`letter` as its key: on the letter where a word of
// the text starts with it ("&File", "语言 (&Language)"), else after the text
// ("文件(&F)").
QString with_mnemonic(const QString& text, QChar letter) {
  for (int i = 0; i < text.size(); ++i) {
    const bool word_start = i == 0 || !text[i - 1].isLetter();
    if (word_start && text[i].toUpper() == letter.toUpper()) return text.left(i) + '&' + text.mid(i);
  }
  QString tail = text;
  QString ending;
  if (tail.endsWith(QStringLiteral("…"))) {
    tail.chop(1);
    ending = QStringLiteral("…");
  }
  return tail + "(&" + letter.toUpper() + ")" + ending;
}

QFont log_font() {
  QFont font("Consolas", 9);
  if (!QFontDatabase::families().contains("Consolas")) {
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(9);
  }
  return font;
}

}  // namespace

ImageDownloaderApp::ImageDownloaderApp(QMainWindow* root_window, DialogService& dialogs,
                                       std::vector<std::string> missing_libs)
    : root(root_window),
      missing_libs_(std::move(missing_libs)),
      dialogs_(dialogs),
      post_target_(new QObject()),
      ui_closed_(std::make_shared<std::atomic<bool>>(false)),
      bridge_(
          [target = post_target_, closed = ui_closed_](UiBridge::Closure c) {
            if (closed->load()) return;
            QMetaObject::invokeMethod(
                target,
                [closed, c = std::move(c)] {
                  if (!closed->load()) run_guarded(c);
                },
                Qt::QueuedConnection);
          },
          [this](const std::string& line) { _append_log(line); }),
      download_job_(std::make_unique<DownloadEngine>(download_, bridge_, download_view())),
      synthesis_job_(std::make_unique<SynthesisJob>(video_, bridge_, video_view())),
      download_tab_(std::make_unique<DownloadTab>(
          DownloadTabContext{root_window, settings_, download_, *download_job_, bridge_, dialogs,
                             [this](const std::string& folder) { make_timelapse_of(folder); }})),
      video_tab_(std::make_unique<VideoTab>(VideoTabContext{root_window, settings_, video_, *synthesis_job_,
                                                            bridge_, dialogs, missing_libs_})) {
  notifier_ = std::make_unique<DesktopNotifier>();
  set_current_lang("zh");
  install_qt_translations();
  wheel_ = new WheelScroller([this] { return canvas; }, qApp);
  qApp->installEventFilter(wheel_);
  close_guard_ = new CloseGuard([this] { return may_close(); }, root);
  root->installEventFilter(close_guard_);
  setup_ui_complete();
  if (!has_lib()) {
    // Over the finished window, before the event loop starts.
    root->show();
    dialogs_.warning(root, qT("missing_lib"), qs(missing_libs_message(missing_libs_)));
  }
}

ImageDownloaderApp::~ImageDownloaderApp() {
  close_ui();
  // The jobs wait for their workers (a download lets its transfers under way
  // finish); the tabs they post to are still there meanwhile.
  download_job_.reset();
  synthesis_job_.reset();
  if (root != nullptr && close_guard_ != nullptr) {
    root->removeEventFilter(close_guard_);
    delete close_guard_;
  }
  if (qApp != nullptr && wheel_ != nullptr) {
    qApp->removeEventFilter(wheel_);
    delete wheel_;
  }
}

DownloadView ImageDownloaderApp::download_view() {
  DownloadView view;
  view.set_progress_max = [this](std::int64_t maximum) {
    dl_maximum_ = maximum;
    dl_percent_ = percent_of(0, maximum);
    show_title_progress();
    download_tab_->set_progress_max(maximum);
  };
  view.update_dl_ui = [this] {
    if (dl_percent_) dl_percent_ = percent_of(download_.processed(), dl_maximum_);
    show_title_progress();
    download_tab_->update_dl_ui();
  };
  view.finished = [this](const DownloadResult& result) {
    dl_percent_.reset();
    show_title_progress();
    using Outcome = DownloadResult::Outcome;
    tell_job_end(qT("dl_complete_title"),
                 result.outcome == Outcome::failed ? Tf("notify_dl_failed", result.failure)
                 : result.outcome == Outcome::stopped
                     ? Tf("notify_dl_stopped", result.success, result.fail, result.skip)
                     : Tf("notify_dl_done", result.success, result.fail, result.skip));
    download_tab_->finished(result);
  };
  return view;
}

VideoView ImageDownloaderApp::video_view() {
  VideoView view;
  view.set_progress_range = [this](int maximum) {
    vid_percent_ = 0;
    show_title_progress();
    video_tab_->set_progress_range(maximum);
  };
  view.update_vid_status = [this](int current, int total, int written) {
    vid_percent_ = percent_of(current, total);
    show_title_progress();
    video_tab_->update_vid_status(current, total, written);
  };
  view.finished = [this](const SynthesisResult& result) {
    vid_percent_.reset();
    show_title_progress();
    using Outcome = SynthesisResult::Outcome;
    std::string body;
    switch (result.outcome) {
      case Outcome::completed:
        body = Tf("notify_vid_done", result.output_path);
        break;
      case Outcome::stopped:
        body = Tf("notify_vid_stopped", result.frames_written);
        break;
      case Outcome::no_images:
        body = Tf("notify_vid_failed", T("no_img"));
        break;
      default:
        body = Tf("notify_vid_failed", result.failure);
    }
    tell_job_end(qT("app_title"), body);
    video_tab_->finished(result);
  };
  return view;
}

void ImageDownloaderApp::show_title_progress() {
  if (root != nullptr) root->setWindowTitle(title_with_progress(qT("app_title"), dl_percent_, vid_percent_));
}

// Before the tab's box, which waits for the user: the notification reaches
// a user who is elsewhere.
void ImageDownloaderApp::tell_job_end(const QString& title, const std::string& body) {
  if (notifier_) notifier_->notify(title, qs(body));
}

void ImageDownloaderApp::wait_for_transfers_on_exit() {
  download_job_->begin_shutdown();
  download_job_->wait();
}

void ImageDownloaderApp::close_down(std::chrono::milliseconds video_limit) {
  close_ui();
  const auto video_deadline = std::chrono::steady_clock::now() + video_limit;
  // Stopped as its stop button does: the frames so far become the video.
  synthesis_job_->request_stop();
  wait_for_transfers_on_exit();
  synthesis_job_->wait_until(video_deadline);
}

bool ImageDownloaderApp::may_close() {
  std::string message;
  for (const auto& question : {download_tab_->close_question(), video_tab_->close_question()}) {
    if (question) message += (message.empty() ? "" : "\n\n") + *question;
  }
  if (message.empty()) return true;
  return dialogs_.ask_choice(root, qT("close_title"), qs(message), qT("close_stop"), qT("close_keep"));
}

std::string ImageDownloaderApp::current_lang() const { return qc::current_lang(); }

void ImageDownloaderApp::install_qt_translations() {
  // Standard buttons (Yes, No, OK) follow the program's language.
  if (qt_translator_ == nullptr) qt_translator_ = new QTranslator(qApp);
  QCoreApplication::removeTranslator(qt_translator_);
  if (current_lang() == "zh" &&
      qt_translator_->load("qtbase_zh_CN", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(qt_translator_);
  }
}

void ImageDownloaderApp::switch_language(const std::string& code) {
  if (code == current_lang()) return;
  set_current_lang(code);
  install_qt_translations();
  for (auto* about : root->findChildren<AboutDialog*>(Qt::FindDirectChildrenOnly)) {
    delete about;
  }
  setup_ui_complete();
}

void ImageDownloaderApp::setup_ui_complete() {
  show_title_progress();
  root->resize(900, 950);
  setup_menu();
  setup_main_ui();
}

void ImageDownloaderApp::fit_to_screen() {
  // Narrower than its page the window would cut the tabs off (the page
  // scrolls up and down only); lower, the page scrolls.
  const int page_width =
      main_frame->minimumSizeHint().width() + canvas->verticalScrollBar()->sizeHint().width();
  root->setMinimumSize(page_width, 400);
  const QScreen* screen = root->screen();
  if (screen == nullptr) return;
  QSize frame = root->frameGeometry().size() - root->geometry().size();
  // Before the window manager has framed a new window its frame is not
  // known: room for a title bar and thin borders is kept instead, so that
  // the first window's bottom is not under the screen's edge.
  if (frame.isEmpty()) {
    const int title_bar = root->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, root);
    frame = QSize(8, title_bar + 8);
  }
  const QSize available = screen->availableGeometry().size() - frame;
  root->resize(root->size().boundedTo(available).expandedTo(root->minimumSize()));
  // Once, for the first window when it shows: later the user's folds stand.
  if (!folded_to_fit_) QTimer::singleShot(0, root, [this] { fold_to_fit(); });
  folded_to_fit_ = true;
}

void ImageDownloaderApp::fold_to_fit() {
  if (main_frame == nullptr || !main_frame->isVisible()) return;
  const int menu = root->menuBar() != nullptr ? root->menuBar()->sizeHint().height() : 0;
  const int room = root->height() - menu;
  // The video tab's layout follows its folds only while it is shown.
  const int current = notebook->currentIndex();
  notebook->setCurrentWidget(tab_video);
  // A fold's new height goes up the nested layouts one request at a time.
  const auto settle = [] {
    for (int i = 0; i < 8; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  };
  for (const char* key : {"long_term", "time_filter", "syn_params", "out_settings"}) {
    settle();
    if (main_frame->minimumSizeHint().height() <= room) break;
    if (auto* box = tab_video->findChild<FoldBox*>(key)) box->set_folded(true);
  }
  settle();
  notebook->setCurrentIndex(current);
  settle();
}

void ImageDownloaderApp::make_timelapse_of(const std::string& folder) {
  video_tab_->replace_folders(folder);
  if (notebook != nullptr) notebook->setCurrentWidget(tab_video);
}

void ImageDownloaderApp::save_settings_file() {
  const auto path = dialogs_.save_file(root, QStringLiteral("quorvel-settings.json"), QStringLiteral("json"),
                                       qT("settings_filter"));
  if (!path) return;
  const QByteArray bytes = settings_to_file(settings_, video_.vid_source_folders.copy());
  QSaveFile file(*path);
  file.setDirectWriteFallback(true);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    dialogs_.error(root, qT("error"), QDir::toNativeSeparators(*path) + ": " + file.errorString());
    return;
  }
  log(Tf("settings_saved", u8(QDir::toNativeSeparators(*path))));
}

void ImageDownloaderApp::open_settings_file() {
  // A job's inputs are locked while it runs; a settings file would change them.
  if (download_job_->alive() || synthesis_job_->alive()) {
    dialogs_.error(root, qT("error"), qT("settings_busy"));
    return;
  }
  const auto path = dialogs_.open_file(root, qT("settings_filter"));
  if (!path) return;
  const std::string shown = u8(QDir::toNativeSeparators(*path));
  QFile file(*path);
  if (!file.open(QIODevice::ReadOnly)) {
    dialogs_.error(root, qT("error"), qs(Tf("settings_bad", shown, u8(file.errorString()))));
    return;
  }
  std::vector<std::string> folders;
  if (auto problem = settings_from_file(file.readAll(), settings_, folders)) {
    dialogs_.error(root, qT("error"), qs(Tf("settings_bad", shown, *problem)));
    return;
  }
  // The folder list is a job's input: it changes only while no job runs.
  if (!synthesis_job_->alive()) {
    video_.vid_source_folders.clear();
    for (const auto& f : folders) video_.vid_source_folders.append(f);
  }
  video_tab_->show_folders();
  log(Tf("settings_opened", shown));
}

void ImageDownloaderApp::setup_menu() {
  auto* bar = new QMenuBar(root);
  auto* file = bar->addMenu(with_mnemonic(qT("menu_file"), 'F'));
  file->addAction(with_mnemonic(qT("menu_save_settings"), 'S'), [this] { save_settings_file(); });
  file->addAction(with_mnemonic(qT("menu_open_settings"), 'O'), [this] { open_settings_file(); });
  auto* lang = bar->addMenu(with_mnemonic(qT("menu_lang"), 'L'));
  lang->addAction(QStringLiteral("中文"), [this] {
    switch_language("zh");
    fit_to_screen();
  });
  lang->addAction(QStringLiteral("&English"), [this] {
    switch_language("en");
    fit_to_screen();
  });
  auto* help = bar->addMenu(with_mnemonic(qT("menu_help"), 'H'));
  help->addAction(with_mnemonic(qT("menu_about"), 'A'), [this] { show_about(); });
  root->setMenuBar(bar);  // deletes the previous bar
}

void ImageDownloaderApp::setup_main_ui() {
  auto* container = new QWidget();
  auto* container_layout = new QVBoxLayout(container);
  container_layout->setContentsMargins(0, 0, 0, 0);

  canvas = new QScrollArea(container);
  canvas->setObjectName("canvas");
  canvas->setFrameShape(QFrame::NoFrame);
  canvas->setWidgetResizable(true);  // the page always spans the visible width
  canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The page scrolls to whatever takes the focus: no stop of its own.
  canvas->setFocusPolicy(Qt::NoFocus);
  container_layout->addWidget(canvas);

  main_frame = new QWidget();
  main_frame->setObjectName("main_frame");
  auto* page = new QVBoxLayout(main_frame);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  notebook = new QTabWidget(main_frame);
  notebook->setObjectName("notebook");
  auto* notebook_box = new QVBoxLayout();
  notebook_box->setContentsMargins(5, 5, 5, 5);
  notebook_box->addWidget(notebook);
  // A taller window gives its room to the tabs' lists and to the log alike.
  page->addLayout(notebook_box, 1);

  tab_download = new QWidget();
  notebook->addTab(tab_download, qT("tab_dl"));
  download_tab_->setup_download_ui(tab_download);
  tab_video = new QWidget();
  notebook->addTab(tab_video, qT("tab_vid"));
  video_tab_->setup_video_ui(tab_video);
  notebook->setCurrentIndex(0);
  // The tabs read by their words, without the pictures and padding.
  notebook->setAccessibleName(qT("tabs_name"));
  notebook->tabBar()->setAccessibleName(qT("tabs_name"));
  notebook->tabBar()->setAccessibleTabName(0, qT("tab_dl_name"));
  notebook->tabBar()->setAccessibleTabName(1, qT("tab_vid_name"));

  auto* log_group = new QGroupBox(qT("log_frame"), main_frame);
  log_group->setObjectName("log_frame");
  auto* log_layout = new QVBoxLayout(log_group);
  log_layout->setContentsMargins(5, 5, 5, 5);
  log_text = new QPlainTextEdit(log_group);
  log_text->setObjectName("log_text");
  log_text->setReadOnly(true);
  log_text->setAccessibleName(qT("log_frame"));
  // Reached by Tab, read and selected with the keys; Tab goes on past it.
  log_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  log_text->setFocusPolicy(Qt::StrongFocus);
  log_text->setTabChangesFocus(true);
  log_text->setFont(log_font());
  log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  log_text->setStyleSheet("QPlainTextEdit { color: black; background: white; }");
  const QFontMetrics metrics(log_text->font());
  // 4 lines, so that a window on a low screen shows the log under the tab
  // without scrolling, and the room a larger window has to spare.
  log_text->setMinimumHeight(metrics.lineSpacing() * 4 +
                             2 * static_cast<int>(log_text->document()->documentMargin()) +
                             2 * log_text->frameWidth());
  log_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  log_layout->addWidget(log_text);
  auto* log_box = new QVBoxLayout();
  log_box->setContentsMargins(10, 5, 10, 5);
  log_box->addWidget(log_group);
  page->addLayout(log_box, 2);

  canvas->setWidget(main_frame);
  root->setCentralWidget(container);  // deletes the previous page
}

void ImageDownloaderApp::_append_log(const std::string& line) {
  if (log_text == nullptr) return;
  // The line ends in a line break; the panel's blocks are lines.
  QString text = qs(line);
  if (text.endsWith('\n')) text.chop(1);
  log_text->appendPlainText(text);
  log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
}

void ImageDownloaderApp::show_about() {
  auto* about = new AboutDialog(root);
  about->show();
}

}  // namespace qc
