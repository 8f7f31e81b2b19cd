// The download tab inside the real window under the offscreen platform,
// with scripted dialogs and real runs against an HTTP server on loopback.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QUrl>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "app/image_downloader_app.h"
#include "download/download_engine.h"
#include "download/download_settings.h"
#include "download/ui/download_tab.h"
#include "download/url_list.h"
#include "gui/qt_text.h"
#include "support/app_fixture.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace qc {
namespace {

// Answers:
//   /ok/<name>          200 with a short body
//   /status/<code>/...  that status
//   /flaky/<name>       500 the first time, 200 afterwards
//   /hold/<name>        200 headers at once, the body (4 x 1,024 bytes, 50 ms
//                       apart) only after release()
//   /slow/<name>        200 with kSlowBody bytes after 120 ms
class TabServer {
 public:
  static constexpr std::size_t kSlowBody = 20000;

  TabServer() {
    http_.route("/ok/.*",
                [](const test::HttpRequest& r) { return test::HttpResponse::ok("image " + r.path); });
    http_.route(R"(/status/(\d+)/.*)", [](const test::HttpRequest& r) {
      return test::HttpResponse::with_status(std::stoi(r.matches[0]));
    });
    http_.route("/flaky/.*", [this](const test::HttpRequest& r) {
      std::lock_guard lock(mutex_);
      if (++flaky_hits_[r.path] == 1) return test::HttpResponse::with_status(500);
      return test::HttpResponse::ok("second try");
    });
    http_.raw_route("/hold/.*", [this](const test::HttpRequest&, test::Connection& c) {
      if (!c.write(test::sized_head(200, 4096)) || !hold_.pass(c)) return;
      // Once released, the body still takes a while, so that a caller that
      // doesn't wait for it can't see it finished.
      for (int piece = 0; piece < 4; ++piece) {
        if ((piece > 0 && !c.pause(std::chrono::milliseconds(50))) || !c.write(std::string(1024, 'h')))
          return;
      }
    });
    http_.route("/slow/.*", [](const test::HttpRequest&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      return test::HttpResponse::ok(std::string(kSlowBody, 's'));
    });
  }

  std::string url(const std::string& path) const { return http_.url(path); }
  int held() const { return hold_.arrivals(); }
  void release() { hold_.open(); }

 private:
  std::mutex mutex_;
  std::map<std::string, int> flaky_hits_;
  test::Gate hold_;
  test::HttpServer http_;  // last: its handlers use the members above
};

using qc::test::drain;
using qc::test::spin_until;

struct Buttons {
  QString toggle;
  bool toggle_on, reset_on, export_on, retry_on;
};

class DownloadTabTest : public ::testing::Test, public test::AppFixture {
 protected:
  DownloadTabTest() {
    out_dir = qs(dir / "out");
    QDir().mkpath(out_dir);
  }
  ~DownloadTabTest() override {
    server.release();  // a run still held would keep the engine waiting
    app.reset();
  }

  DownloadTab& tab() { return app->download_tab(); }
  DownloadState& state() { return app->download_state(); }
  Settings& settings() { return app->settings(); }

  // Writes the URL file and points both fields at the test's folders.
  void use_urls(const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& p : paths) text += server.url(p) + "\n";
    const QString file = qs(dir / "urls.txt");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.data(), static_cast<qint64>(text.size()));
    f.close();
    settings().dl_file_path.set(u8(file));
    settings().dl_save_dir.set(u8(out_dir));
  }

  // The boxes that end runs: completed or stopped, or every URL failed.
  int completion_boxes() const {
    int n = 0;
    for (const auto& box : dialogs.shown)
      n += (box.kind == "information" && box.title == qT("dl_complete_title")) ||
           (box.kind == "warning" && box.title == qT("warning"));
    return n;
  }
  // Waits for the run's completion box, the last thing a run posts.
  void wait_for_run_end(int runs_so_far) {
    ASSERT_TRUE(spin_until([&] { return completion_boxes() == runs_so_far; })) << "the run did not end";
    drain();
  }
  void run_to_end(const std::vector<std::string>& paths) {
    use_urls(paths);
    const int before = completion_boxes();
    tab().btn_dl_toggle->click();
    wait_for_run_end(before + 1);
  }

  void expect_buttons(const Buttons& want, const char* where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(tab().btn_dl_toggle->text(), want.toggle);
    EXPECT_EQ(tab().btn_dl_toggle->isEnabled(), want.toggle_on);
    EXPECT_EQ(tab().btn_dl_reset->isEnabled(), want.reset_on);
    EXPECT_EQ(tab().btn_dl_export->isEnabled(), want.export_on);
    EXPECT_EQ(tab().btn_dl_retry->isEnabled(), want.retry_on);
  }

  QString log_text() const { return app->log_text->toPlainText(); }
  QString stats(int ok, int fail, int skip) const { return qs(Tf("dl_stats", ok, fail, skip)); }

  TabServer server;
  test::TempDir dir;
  QString out_dir;
};

TEST_F(DownloadTabTest, FirstBuildIsIdleAndFieldsAreBoundBothWaysAcrossARebuild) {
  expect_buttons({qT("btn_start_dl"), true, true, false, false}, "first build");
  EXPECT_EQ(tab().lbl_dl_status->text(), "准备就绪");
  EXPECT_EQ(tab().lbl_dl_stats->text(), "成功: 0 | 失败: 0 | 跳过: 0");
  EXPECT_EQ(tab().dl_progress->value(), 0);
  EXPECT_EQ(tab().dl_progress->maximum(), 100);

  auto* page = app->tab_download;
  auto* slider = page->findChild<QSlider*>("dl_thread_count");
  auto* value = page->findChild<QLabel*>("dl_thread_value");
  auto* timeout = page->findChild<QLineEdit*>("dl_timeout");
  ASSERT_TRUE(slider && value && timeout);
  EXPECT_EQ(slider->minimum(), 1);
  EXPECT_EQ(slider->maximum(), 50);
  EXPECT_EQ(value->text(), "10");
  EXPECT_EQ(timeout->text(), "10");

  slider->setValue(25);
  EXPECT_EQ(settings().dl_thread_count.get(), 25);
  EXPECT_EQ(value->text(), "25") << "the value label follows the slider";
  timeout->selectAll();
  QTest::keyClicks(timeout, "7.5");
  EXPECT_EQ(settings().dl_timeout.get(), "7.5") << "every keystroke reaches the variable";

  dialogs.file_answers = {QString("/data/list.txt"), std::nullopt, QString("/data/out")};
  tab().select_dl_file();
  EXPECT_EQ(dialogs.last_filter, "Text Files (*.txt)");
  tab().select_dl_file();  // cancelled: unchanged
  tab().select_dl_dir();
  EXPECT_EQ(settings().dl_file_path.get(), "/data/list.txt");
  EXPECT_EQ(settings().dl_save_dir.get(), "/data/out");
  EXPECT_EQ(page->findChild<QLineEdit*>("dl_file_path")->text(), "/data/list.txt");

  app->switch_language("en");
  page = app->tab_download;
  EXPECT_EQ(page->findChild<QSlider*>("dl_thread_count")->value(), 25);
  EXPECT_EQ(page->findChild<QLabel*>("dl_thread_value")->text(), "25");
  EXPECT_EQ(page->findChild<QLineEdit*>("dl_timeout")->text(), "7.5");
  EXPECT_EQ(page->findChild<QLineEdit*>("dl_save_dir")->text(), "/data/out");
  // The old widgets are gone; a change from code must reach only the new ones.
  settings().dl_thread_count.set(3);
  EXPECT_EQ(page->findChild<QLabel*>("dl_thread_value")->text(), "3");
  expect_buttons({"▶ Start Download", true, true, false, false}, "rebuilt idle");
  EXPECT_EQ(tab().lbl_dl_status->text(), "Ready");
}

TEST_F(DownloadTabTest, StartWithAnEmptyFieldShowsOneErrorBoxAndNothingElse) {
  for (const bool file_empty : {true, false}) {
    SCOPED_TRACE(file_empty ? "empty URL-file field" : "empty save-directory field");
    dialogs.shown.clear();
    settings().dl_file_path.set(file_empty ? "" : "/nowhere/urls.txt");
    settings().dl_save_dir.set(file_empty ? "/nowhere" : "");
    tab().btn_dl_toggle->click();
    drain();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "error");
    EXPECT_EQ(dialogs.shown[0].title, "错误");
    EXPECT_EQ(dialogs.shown[0].message, "请先选择文件和目录");
    EXPECT_FALSE(state().is_dl_running.load());
    EXPECT_FALSE(state().dl_worker_active.load());
    expect_buttons({qT("btn_start_dl"), true, true, false, false}, "after the refusal");
    EXPECT_TRUE(log_text().isEmpty());
  }
}

// Idle, running, rebuilt while running, stopping, rebuilt while stopping,
// and the end of the stopped run.
TEST_F(DownloadTabTest, ButtonsFollowTheRunThroughStopAndRebuilds) {
  use_urls({"/status/404/a.jpg", "/hold/b.jpg", "/hold/c.jpg"});
  tab().btn_dl_toggle->click();
  expect_buttons({"⏹ 停止下载", true, false, false, false}, "running");

  ASSERT_TRUE(spin_until([&] { return server.held() == 2 && tab().lbl_dl_stats->text() == stats(0, 1, 0); }));
  tab().reset_dl_stats();
  EXPECT_TRUE(dialogs.shown.empty()) << "a reset during a run is ignored silently";

  app->switch_language("en");
  expect_buttons({"⏹ Stop Download", true, true, true, false}, "rebuilt while running, a failure listed");
  // The rebuilt bar and status agree with the run: its own maximum, and the
  // count it has reached rather than "Ready".
  EXPECT_EQ(tab().lbl_dl_status->text(), "Total Processed: 1");
  EXPECT_EQ(tab().dl_progress->maximum(), 3);
  EXPECT_EQ(tab().dl_progress->value(), 1);

  // A stop ends the held transfers at once; the tab stays "stopping" until
  // the run's result reaches it, which takes the event loop: the steps up to
  // drain() below see that state whatever the worker is doing.
  tab().btn_dl_toggle->click();
  expect_buttons({"Stopping...", false, false, false, false}, "stopping");

  app->switch_language("zh");
  expect_buttons({"停止中...", false, true, true, false}, "rebuilt while stopping");
  tab().btn_dl_toggle->click();  // disabled: no second run
  EXPECT_FALSE(state().is_dl_running.load());

  wait_for_run_end(1);
  EXPECT_TRUE(log_text().contains("] Requesting stop...")) << log_text().toStdString();
  expect_buttons({"▶ 开始下载", true, true, true, true}, "ended, a failure listed");
  EXPECT_TRUE(log_text().contains("] 下载任务结束。")) << log_text().toStdString();
  EXPECT_EQ(dialogs.shown.back().message,
            "下载已停止\n本次运行 — 成功: 0 | 失败: 1 | 跳过: 0 | 写入: 0 B | 中断: 2")
      << "the box comes last and does not call a stopped run completed";
  EXPECT_TRUE(
      log_text().contains("] 下载已停止 | 本次运行 — 成功: 0 | 失败: 1 | 跳过: 0 | 写入: 0 B | 中断: 2"))
      << log_text().toStdString();
  EXPECT_TRUE(log_text().contains("] 已中断: b.jpg")) << log_text().toStdString();
  EXPECT_TRUE(tab().lbl_dl_rate->isHidden());
  EXPECT_EQ(tab().lbl_dl_stats->text(), stats(0, 1, 0)) << "stopped bodies count nothing";
  EXPECT_TRUE(QDir(out_dir).isEmpty()) << "no file and no temporary file is left";
}

// A run that ended by itself while its result is still on its way: a click
// on the Stop button it still shows never starts a second run.
TEST_F(DownloadTabTest, AClickBeforeTheResultArrivesStartsNoSecondRun) {
  use_urls({"/ok/one.jpg"});
  tab().btn_dl_toggle->click();
  app->download_job().wait();  // the worker is gone; its posts are still queued
  ASSERT_EQ(tab().btn_dl_toggle->text(), "⏹ 停止下载");
  tab().btn_dl_toggle->click();
  EXPECT_FALSE(state().dl_worker_active.load()) << "a second run was started";
  wait_for_run_end(1);
  expect_buttons({"▶ 开始下载", true, true, false, false}, "ended");
  EXPECT_EQ(state().dl_success.load(), 1);
}

TEST_F(DownloadTabTest, RunEndWithoutFailuresLeavesExportAndRetryDisabled) {
  run_to_end({"/ok/one.jpg"});
  expect_buttons({qT("btn_start_dl"), true, true, false, false}, "ended, nothing failed");
  EXPECT_EQ(tab().lbl_dl_stats->text(), stats(1, 0, 0));
  EXPECT_EQ(tab().lbl_dl_status->text(), "累计处理: 1");
  EXPECT_TRUE(QFile::exists(out_dir + "/one.jpg"));
}

TEST_F(DownloadTabTest, ResetAsksThenZeroesCountersAndListsButKeepsTheMaximum) {
  run_to_end({"/ok/kept.jpg", "/status/404/x.jpg"});
  ASSERT_EQ(tab().dl_progress->maximum(), 2);

  dialogs.yes_no_answers = {false};
  tab().btn_dl_reset->click();
  EXPECT_EQ(dialogs.shown.back().kind, "yes_no");
  EXPECT_EQ(dialogs.shown.back().title, "确认");
  EXPECT_EQ(dialogs.shown.back().message, "清空下载统计数据？");
  EXPECT_EQ(state().dl_failed_raw.size(), 1u) << "declined: nothing changes";
  EXPECT_EQ(tab().lbl_dl_stats->text(), stats(1, 1, 0));

  tab().btn_dl_reset->click();
  EXPECT_EQ(tab().lbl_dl_stats->text(), stats(0, 0, 0));
  EXPECT_EQ(tab().lbl_dl_status->text(), "累计处理: 0");
  EXPECT_EQ(tab().dl_progress->value(), 0);
  EXPECT_EQ(tab().dl_progress->maximum(), 2);
  EXPECT_TRUE(state().dl_failed_links.empty());
  EXPECT_TRUE(state().dl_failed_raw.empty());
  expect_buttons({qT("btn_start_dl"), true, true, false, false}, "after the reset");
  drain();
  EXPECT_TRUE(log_text().endsWith("] 下载统计已重置。")) << log_text().toStdString();
  EXPECT_TRUE(QFile::exists(out_dir + "/kept.jpg"));
}

TEST_F(DownloadTabTest, RetryOfThreeFailuresAddsToTheCountersAndListsWhatFailsAgain) {
  run_to_end({"/flaky/1.jpg", "/flaky/2.jpg", "/status/404/3.jpg"});
  ASSERT_EQ(state().dl_failed_raw.size(), 3u);
  settings().dl_file_path.set("");  // a retry needs no URL file

  const int before = completion_boxes();
  tab().btn_dl_retry->click();
  ASSERT_GE(dialogs.shown.size(), 2u);
  const auto& question = dialogs.shown[dialogs.shown.size() - 1];
  EXPECT_EQ(question.kind, "yes_no");
  EXPECT_EQ(question.title, "重试");
  EXPECT_EQ(question.message, "重试 3 个链接？");
  expect_buttons({"⏹ 停止下载", true, false, false, false}, "retrying");
  wait_for_run_end(before + 1);

  EXPECT_TRUE(log_text().contains("] 开始重试 3 个链接...")) << log_text().toStdString();
  EXPECT_EQ(tab().lbl_dl_stats->text(), stats(2, 4, 0));
  EXPECT_EQ(state().dl_failed_raw.copy(), std::vector<std::string>{server.url("/status/404/3.jpg")});
  EXPECT_EQ(state().dl_failed_links.copy(),
            std::vector<std::string>{server.url("/status/404/3.jpg") + " | Status 404"});
  EXPECT_TRUE(QFile::exists(out_dir + "/1.jpg"));
  expect_buttons({qT("btn_start_dl"), true, true, true, true}, "retry ended, one failure listed");
}

TEST_F(DownloadTabTest, RetryDeclinedKeepsBothLists) {
  run_to_end({"/status/404/a.jpg"});
  dialogs.yes_no_answers = {false};
  tab().btn_dl_retry->click();
  EXPECT_FALSE(state().dl_worker_active.load());
  EXPECT_EQ(state().dl_failed_raw.size(), 1u);
  EXPECT_EQ(state().dl_failed_links.size(), 1u);
}

// Each URL once, with its latest reason, every line ended; the box names
// the file and the count.
TEST_F(DownloadTabTest, ExportWritesEachUrlOnceWithItsLatestReason) {
  struct Case {
    std::vector<std::string> raw, lines;
    std::string bytes;
    int rows;
  };
  const Case cases[] = {
      {{"http://h/ü.jpg"}, {"http://h/ü.jpg | Status 404"}, "http://h/\xC3\xBC.jpg | Status 404\n", 1},
      {{"a", "b", "a"},
       {"a | Status 500", "b | Status 404", "a | Status 503"},
       "a | Status 503\nb | Status 404\n",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    state().dl_failed_links.clear();
    state().dl_failed_raw.clear();
    for (const auto& line : c.lines) state().dl_failed_links.append(line);
    for (const auto& url : c.raw) state().dl_failed_raw.append(url);
    const QString target = qs(dir / "failed.txt");
    dialogs.shown.clear();
    dialogs.file_answers = {target};
    tab().export_failed();
    EXPECT_EQ(dialogs.last_initial_name, "failed.txt");
    EXPECT_EQ(dialogs.last_suffix, "txt");
    EXPECT_TRUE(dialogs.last_filter.isEmpty());
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), c.bytes);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "information");
    EXPECT_EQ(dialogs.shown[0].title, "已导出");
    EXPECT_EQ(dialogs.shown[0].message, QString("已将 %1 个失败的链接导出到：\n%2").arg(c.rows).arg(target));
    EXPECT_EQ(state().dl_failed_links.size(), c.lines.size()) << "the list stays for another export";
  }
}

// Retry offers each failed URL once, leaving out those saved since.
TEST_F(DownloadTabTest, RetryOffersEachUrlOnceAndNotThoseSavedSince) {
  run_to_end({"/status/404/a.jpg", "/status/404/b.jpg"});
  run_to_end({"/status/404/a.jpg", "/status/404/b.jpg"});
  ASSERT_EQ(state().dl_failed_raw.size(), 4u);
  QFile saved(out_dir + "/b.jpg");
  ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
  saved.close();
  dialogs.shown.clear();
  tab().btn_dl_retry->click();
  ASSERT_FALSE(dialogs.shown.empty());
  EXPECT_EQ(dialogs.shown[0].message, "重试 1 个链接？");
  wait_for_run_end(1);
  EXPECT_EQ(state().dl_failed_raw.copy(), std::vector<std::string>{server.url("/status/404/a.jpg")});

  QFile saved_a(out_dir + "/a.jpg");
  ASSERT_TRUE(saved_a.open(QIODevice::WriteOnly));
  saved_a.close();
  dialogs.shown.clear();
  tab().btn_dl_retry->click();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, "information");
  EXPECT_EQ(dialogs.shown[0].message, "失败的链接都已在保存目录中，无需重试。");
  EXPECT_FALSE(state().dl_worker_active.load());
}

TEST_F(DownloadTabTest, ExportToAnUnwritablePathShowsTheReason) {
  state().dl_failed_links.append("a | Status 404");
  const QString target = qs(dir / "missing-folder/failed.txt");
  dialogs.file_answers = {target};
  tab().export_failed();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, "error");
  EXPECT_EQ(dialogs.shown[0].title, "错误");
  EXPECT_TRUE(dialogs.shown[0].message.startsWith(target + ": ")) << dialogs.shown[0].message.toStdString();
  EXPECT_GT(dialogs.shown[0].message.size(), target.size() + 2) << "the reason follows the path";
  EXPECT_EQ(state().dl_failed_links.size(), 1u);

  dialogs.shown.clear();
  tab().export_failed();  // cancelled dialog
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(DownloadTabTest, ClosingDuringARunWaitsForTheTransferUnderWayAndShowsNothing) {
  use_urls({"/hold/late.jpg"});
  tab().btn_dl_toggle->click();
  ASSERT_TRUE(spin_until([&] { return server.held() == 1; }));

  app->close_ui();
  server.release();
  app->wait_for_transfers_on_exit();
  EXPECT_FALSE(state().dl_worker_active.load());
  EXPECT_EQ(QFile(out_dir + "/late.jpg").size(), 4096) << "the transfer under way was completed and saved";
  drain();
  EXPECT_EQ(completion_boxes(), 0) << "posts after the window closed are dropped";
}

// A settings file opened mid-run would move the remaining files to its
// save folder: it is refused until the run ends.
TEST_F(DownloadTabTest, SettingsFilesAreNotOpenedWhileARunGoesOn) {
  app->switch_language("en");
  use_urls({"/hold/mid.jpg"});
  tab().btn_dl_toggle->click();
  ASSERT_TRUE(spin_until([&] { return server.held() == 1; }));
  const std::string save_dir = settings().dl_save_dir.get();
  dialogs.shown.clear();
  app->open_settings_file();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, "error");
  EXPECT_EQ(dialogs.shown[0].message, "Settings cannot be opened while a job runs: stop it first");
  EXPECT_EQ(settings().dl_save_dir.get(), save_dir);
  server.release();
  wait_for_run_end(1);
}

// The bar over several runs, a rebuild and a reset.
TEST_F(DownloadTabTest, ProgressBarMaximumAndValueOverSeveralRuns) {
  auto names = [](const std::string& run, int n) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) paths.push_back("/ok/" + run + std::to_string(i) + ".jpg");
    return paths;
  };
  auto bar = [&] { return std::pair(tab().dl_progress->maximum(), tab().dl_progress->value()); };

  run_to_end(names("a", 10));
  EXPECT_EQ(bar(), std::pair(10, 10));
  run_to_end(names("b", 5));
  EXPECT_EQ(bar(), std::pair(15, 15));
  app->switch_language("en");
  EXPECT_EQ(bar(), std::pair(15, 15)) << "a rebuild keeps the full bar the run ended with";
  tab().reset_dl_stats();
  EXPECT_EQ(bar(), std::pair(15, 0));
  run_to_end(names("c", 4));
  EXPECT_EQ(bar(), std::pair(4, 4));

  // A run of an empty list with nothing processed: a finished, empty bar,
  // not a busy indicator.
  tab().reset_dl_stats();
  run_to_end({});
  EXPECT_EQ(tab().dl_progress->value(), 0);
  EXPECT_GT(tab().dl_progress->maximum(), tab().dl_progress->minimum());
}

// A missing URL file fails the run as a whole: an error box with the
// reason, and neither the box nor the log says "completed".
// Every input a run reads is checked at Start, with the field named and
// focused: nothing starts, nothing is logged.
TEST_F(DownloadTabTest, BadInputsAreRefusedAtStartWithTheFocusOnTheField) {
  struct Case {
    const char* name;
    std::string list;  // empty: the test's URL file
    std::string timeout;
    const char* focus;
    QString message;
  };
  const std::string missing = dir / "no-such-list.txt";
  const Case cases[] = {
      {"missing URL file", missing, "10", "dl_file_path",
       "The URL file cannot be found or read: " + qs(missing)},
      {"URL file is a folder", u8(out_dir), "10", "dl_file_path",
       "The URL file cannot be found or read: " + out_dir},
      {"timeout not a number", "", "abc", "dl_timeout",
       "Timeout “abc” is not a number of seconds from 1 to 86400"},
      {"timeout of nothing", "", "  ", "dl_timeout",
       "Timeout “  ” is not a number of seconds from 1 to 86400"},
      {"timeout of zero", "", "0.5", "dl_timeout",
       "Timeout “0.5” is not a number of seconds from 1 to 86400"},
      {"timeout over a day", "", "90000", "dl_timeout",
       "Timeout “90000” is not a number of seconds from 1 to 86400"},
  };
  app->switch_language("en");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_urls({"/ok/one.jpg"});
    if (!c.list.empty()) settings().dl_file_path.set(c.list);
    settings().dl_timeout.set(c.timeout);
    dialogs.shown.clear();
    tab().btn_dl_toggle->click();
    drain();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "error");
    EXPECT_EQ(dialogs.shown[0].message, c.message);
    ASSERT_NE(root.focusWidget(), nullptr);
    EXPECT_EQ(root.focusWidget()->objectName(), c.focus);
    EXPECT_FALSE(state().dl_worker_active.load());
    EXPECT_TRUE(log_text().isEmpty()) << log_text().toStdString();
  }
  // A retry reads the timeout too.
  settings().dl_timeout.set("10");
  run_to_end({"/status/404/a.jpg"});
  settings().dl_timeout.set("x");
  dialogs.shown.clear();
  tab().btn_dl_retry->click();
  ASSERT_EQ(dialogs.shown.size(), 2u);  // the question, then the refusal
  EXPECT_EQ(dialogs.shown[1].message, "Timeout “x” is not a number of seconds from 1 to 86400");
  EXPECT_FALSE(state().dl_worker_active.load());
  EXPECT_EQ(state().dl_failed_raw.size(), 1u) << "the failure stays listed";
  set_current_lang("zh");
}

// A run of slow answers on one thread: the rate label appears once there is
// enough to estimate, shows files/s, MB/s and a time left that counts down,
// survives a rebuild, and is gone at the end, where the box gives the run's
// figures.
TEST_F(DownloadTabTest, RateAndTimeLeftAppearCountDownAndGoAtTheEnd) {
  std::vector<std::string> paths;
  for (int i = 0; i < 30; ++i) paths.push_back("/slow/" + std::to_string(i) + ".jpg");
  use_urls(paths);
  settings().dl_thread_count.set(1);
  tab().btn_dl_toggle->click();
  EXPECT_TRUE(tab().lbl_dl_rate->isHidden()) << "nothing to estimate yet";

  const QRegularExpression pattern(R"(^([\d.]+) 个/秒 \| ([\d.]+) MB/秒 \| 剩余 (\d+):(\d\d)$)");
  std::vector<int> seconds_left;
  const bool counted_down = spin_until(
      [&] {
        if (tab().lbl_dl_rate->isHidden()) return false;
        const auto m = pattern.match(tab().lbl_dl_rate->text());
        EXPECT_TRUE(m.hasMatch()) << tab().lbl_dl_rate->text().toStdString();
        if (!m.hasMatch()) return true;
        EXPECT_GT(m.captured(1).toDouble(), 0.0);
        EXPECT_GT(m.captured(2).toDouble(), 0.0);
        const int left = m.captured(3).toInt() * 60 + m.captured(4).toInt();
        if (seconds_left.empty() || seconds_left.back() != left) seconds_left.push_back(left);
        return seconds_left.size() >= 2 && seconds_left.back() < seconds_left.front();
      },
      20000);
  ASSERT_TRUE(counted_down) << "time left seen: " << ::testing::PrintToString(seconds_left);

  app->switch_language("en");
  EXPECT_FALSE(tab().lbl_dl_rate->isHidden()) << "the rebuilt label shows the rate at once";
  EXPECT_TRUE(tab().lbl_dl_rate->text().contains(" files/s | ")) << tab().lbl_dl_rate->text().toStdString();
  EXPECT_EQ(tab().dl_progress->maximum(), 30);

  wait_for_run_end(1);
  EXPECT_TRUE(tab().lbl_dl_rate->isHidden());
  EXPECT_EQ(tab().dl_progress->value(), 30);
  EXPECT_EQ(dialogs.shown.back().message,
            "Download process completed\nThis run — Success: 30 | Fail: 0 | Skip: 0 | Written: 600 KB");
  // The line ends at the size: no exact count in the window's log.
  EXPECT_TRUE(log_text().contains(QRegularExpression(
      R"(\] Download process completed \| This run — Success: 30 \| Fail: 0 \| Skip: 0 \| )"
      R"(Written: 600 KB$)",
      QRegularExpression::MultilineOption)))
      << log_text().toStdString();
}

// A save folder that does not exist is offered for creation, naming it: No
// starts nothing and creates nothing, Yes creates it and the run goes on.
TEST_F(DownloadTabTest, AMissingSaveFolderIsOfferedBeforeTheRun) {
  use_urls({"/ok/one.jpg"});
  const QString folder = qs(dir / "new/sub");
  settings().dl_save_dir.set(u8(folder));
  dialogs.yes_no_answers = {false};
  tab().btn_dl_toggle->click();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, "yes_no");
  EXPECT_EQ(dialogs.shown[0].message, "保存目录不存在：\n" + folder + "\n要创建它吗？");
  EXPECT_FALSE(state().dl_worker_active.load());
  EXPECT_FALSE(QDir(folder).exists());
  expect_buttons({qT("btn_start_dl"), true, true, false, false}, "declined");

  dialogs.yes_no_answers = {true};
  tab().btn_dl_toggle->click();
  wait_for_run_end(1);
  EXPECT_TRUE(QFile::exists(folder + "/one.jpg"));
}

// A run in which every URL failed ends with a warning, never "completed".
TEST_F(DownloadTabTest, ARunWhereEveryUrlFailedEndsInAWarning) {
  use_urls({"/status/404/a.jpg", "/status/500/b.jpg"});
  tab().btn_dl_toggle->click();
  ASSERT_TRUE(spin_until([&] { return !dialogs.shown.empty(); }));
  EXPECT_EQ(dialogs.shown.back().kind, "warning");
  EXPECT_EQ(dialogs.shown.back().title, "警告");
  EXPECT_EQ(dialogs.shown.back().message,
            "所有链接都下载失败\n本次运行 — 成功: 0 | 失败: 2 | 跳过: 0 | 写入: 0 B");
  for (const auto& box : dialogs.shown) EXPECT_NE(box.kind, "information");
}

// While a run goes on every input it read at Start is disabled, the save
// folder and the timeout too: a folder half typed mid-run is not one the
// user chose. After it, Open folder and Make a time-lapse take its folder.
TEST_F(DownloadTabTest, InputsAndAfterRunButtonsFollowTheRun) {
  const auto enabled = [&](const char* name) {
    return app->tab_download->findChild<QWidget*>(name)->isEnabled();
  };
  EXPECT_FALSE(tab().btn_dl_open->isEnabled());
  EXPECT_FALSE(tab().btn_dl_timelapse->isEnabled());
  use_urls({"/hold/a.jpg"});
  tab().btn_dl_toggle->click();
  app->switch_language("en");
  for (const char* name : {"dl_file_path", "dl_thread_count", "dl_save_dir", "dl_timeout"})
    EXPECT_FALSE(enabled(name)) << name;
  EXPECT_FALSE(tab().btn_dl_open->isEnabled());
  server.release();
  wait_for_run_end(1);
  for (const char* name : {"dl_file_path", "dl_thread_count", "dl_save_dir", "dl_timeout"})
    EXPECT_TRUE(enabled(name)) << name;
  ASSERT_TRUE(tab().btn_dl_open->isEnabled());
  tab().btn_dl_open->click();
  ASSERT_EQ(dialogs.opened.size(), 1u);
  EXPECT_EQ(QDir(dialogs.opened[0]), QDir(out_dir));
  app->video_state().vid_source_folders.append("/an/earlier/folder");
  tab().btn_dl_timelapse->click();  // replaces the list
  const auto folders = app->video_state().vid_source_folders.copy();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(QDir(qs(folders[0])), QDir(out_dir));
  EXPECT_EQ(app->notebook->currentWidget(), app->tab_video);
  set_current_lang("zh");
}

// The save folder and timeout changed while a run goes on (from code, as a
// settings file or a half-typed path would) reach only the next run: every
// file of this one goes where it started.
TEST_F(DownloadTabTest, AFolderAndTimeoutChangedMidRunApplyToTheNextRun) {
  settings().dl_thread_count.set(1);
  use_urls({"/hold/a.jpg", "/ok/b.jpg", "/ok/c.jpg"});
  tab().btn_dl_toggle->click();
  ASSERT_TRUE(spin_until([&] { return server.held() == 1; }));
  const QString elsewhere = qs(dir / "elsewhere");
  QDir().mkpath(elsewhere);
  settings().dl_save_dir.set(u8(elsewhere));
  settings().dl_timeout.set("abc");
  server.release();
  wait_for_run_end(1);
  EXPECT_EQ(QDir(out_dir).entryList(QDir::Files), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
  EXPECT_TRUE(QDir(elsewhere).isEmpty());
  EXPECT_EQ(state().dl_fail.load(), 0) << log_text().toStdString();
  tab().btn_dl_open->click();
  ASSERT_EQ(dialogs.opened.size(), 1u);
  EXPECT_EQ(QDir(dialogs.opened[0]), QDir(out_dir)) << "the run's folder, not the field's";
}

// Closing the window mid-run asks first; "Keep working" keeps window and
// run, the other answer lets the window close.
TEST_F(DownloadTabTest, ClosingTheWindowDuringARunAsksFirst) {
  app->switch_language("en");
  use_urls({"/ok/a.jpg", "/hold/b.jpg", "/hold/c.jpg"});
  tab().btn_dl_toggle->click();
  ASSERT_TRUE(spin_until([&] { return server.held() == 2 && state().processed() == 1; }));
  drain();
  dialogs.yes_no_answers = {false};
  root.close();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, "yes_no, enter no");
  EXPECT_EQ(dialogs.shown[0].title, "Close the Window");
  EXPECT_EQ(dialogs.shown[0].message,
            "A download is running (1 of 3 URLs done).\nClosing stops it: transfers under way are finished, "
            "the other 2 URLs are not downloaded.");
  EXPECT_TRUE(root.isVisible());
  EXPECT_TRUE(state().is_dl_running.load());
  dialogs.yes_no_answers = {true};
  root.close();
  EXPECT_FALSE(root.isVisible());
  server.release();
  wait_for_run_end(1);
  // Idle, nothing is asked.
  root.show();
  dialogs.shown.clear();
  root.close();
  EXPECT_TRUE(dialogs.shown.empty());
  set_current_lang("zh");
}

// Open folder says why when the folder is gone or the desktop has no file
// manager, with the path it could copy.
TEST_F(DownloadTabTest, OpenFolderSaysWhyItFailedWithThePath) {
  run_to_end({"/ok/one.jpg"});
  dialogs.shown.clear();
  dialogs.desktop_opens = false;
  tab().btn_dl_open->click();
  const QString folder = QDir::toNativeSeparators(QFileInfo(out_dir).absoluteFilePath());
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, "error");
  EXPECT_EQ(dialogs.shown[0].message, "没有可打开文件夹的文件管理器。\n文件夹：" + folder);
  EXPECT_EQ(dialogs.copied_path, folder);
  ASSERT_TRUE(QDir(out_dir).removeRecursively());
  tab().btn_dl_open->click();
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[1].message, "找不到：" + folder);
}

// The options on the tab become the request's retries, images-only test and
// naming, and stay through a rebuild; with last-segment names a clash is
// answered with the tab's own option.
TEST_F(DownloadTabTest, RetriesImagesOnlyAndWholePathNamesGoIntoTheRequest) {
  DownloadRequest before = make_download_request(settings());
  EXPECT_EQ(before.retries, 0);
  EXPECT_FALSE(before.images_only);
  EXPECT_EQ(before.naming, FileNaming::last);
  EXPECT_EQ(before.name_clash_hint, T("dl_try_name_by_path"));

  tab().spn_dl_retries->setValue(3);
  tab().chk_dl_images_only->click();
  tab().chk_dl_name_by_path->click();
  app->switch_language("en");
  EXPECT_EQ(tab().spn_dl_retries->value(), 3);
  EXPECT_TRUE(tab().chk_dl_images_only->isChecked());
  EXPECT_TRUE(tab().chk_dl_name_by_path->isChecked());
  tab().spn_dl_retries->setValue(99);  // the box keeps to its range
  const DownloadRequest after = make_download_request(settings());
  EXPECT_EQ(after.retries, 10);
  EXPECT_TRUE(after.images_only);
  EXPECT_EQ(after.naming, FileNaming::path);
  EXPECT_TRUE(after.name_clash_hint.empty());

  // Set from code (a settings file), the boxes follow.
  settings().dl_retries.set(2);
  settings().dl_images_only.set(false);
  EXPECT_EQ(tab().spn_dl_retries->value(), 2);
  EXPECT_FALSE(tab().chk_dl_images_only->isChecked());

  // Read at Start: locked while a run goes on.
  use_urls({"/hold/a.jpg"});
  tab().btn_dl_toggle->click();
  EXPECT_FALSE(tab().spn_dl_retries->isEnabled());
  EXPECT_FALSE(tab().chk_dl_images_only->isEnabled());
  EXPECT_FALSE(tab().chk_dl_name_by_path->isEnabled());
  server.release();
  wait_for_run_end(1);
  EXPECT_TRUE(tab().spn_dl_retries->isEnabled());
  EXPECT_TRUE(tab().chk_dl_name_by_path->isEnabled());
  set_current_lang("zh");
}

// The summary counts the list's URLs and the files of theirs the save folder
// has, by the names a run would use, and follows the fields, the naming and
// the language.
TEST_F(DownloadTabTest, SummaryCountsTheListAndTheFilesAlreadySaved) {
  const auto write = [](const std::string& path, const std::string& text) {
    QFile f(qs(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.data(), static_cast<qint64>(text.size()));
  };
  write(dir / "urls.txt",
        "http://cam.test/cam/20261213/0800.jpg\n\nhttp://cam.test/cam/20261214/0800.jpg\n"
        "http://cam.test/x/a.jpg?t=1\nhttp://cam.test/x/b.jpg\n");
  // Taken in the folder: by a file, a folder and a dangling link alike.
  write(u8(out_dir) + "/0800.jpg", "old");
  QDir(out_dir).mkdir("a.jpg");
  QFile::link(qs(dir / "nowhere"), out_dir + "/cam_20261214_0800.jpg");
  write(u8(out_dir) + "/unrelated.jpg", "old");

  const auto shows = [&](const std::string& want) {
    const bool ok = spin_until([&] { return tab().lbl_dl_summary->text() == qs(want); });
    EXPECT_TRUE(ok) << tab().lbl_dl_summary->text().toStdString() << " instead of " << want;
  };
  shows(T("dl_summary_none"));
  settings().dl_file_path.set(dir / "urls.txt");
  // Two URLs name 0800.jpg: said before Start, with the way out.
  shows(Tf("dl_summary_urls", 4) + "; " + Tf("dl_summary_clash", 2, 1));
  settings().dl_save_dir.set(u8(out_dir));
  shows(Tf("dl_summary", 4, 2) + "; " + Tf("dl_summary_clash", 2, 1));  // files: 0800.jpg, a.jpg
  tab().chk_dl_name_by_path->click();
  shows(Tf("dl_summary", 4, 1));  // cam_20261214_0800.jpg
  app->switch_language("en");
  shows("The list holds 4 URLs; the save folder already has 1 of their files");
  tab().chk_dl_name_by_path->click();
  shows(
      "The list holds 4 URLs; the save folder already has 2 of their files; 2 URLs share 1 names: choose "
      "“Name by whole path”");
  settings().dl_save_dir.set(dir / "not-yet");
  shows(
      "The list holds 4 URLs; the save folder doesn't exist yet; 2 URLs share 1 names: choose “Name by whole "
      "path”");
  settings().dl_file_path.set(dir / "missing.txt");
  shows(Tf("dl_summary_bad_list", read_url_list(dir / "missing.txt").error));
  set_current_lang("zh");
}

// URLs that lost their name to an earlier one are in the end box, not only
// in the log.
TEST_F(DownloadTabTest, TheEndBoxSaysWhichUrlsWereNotSavedForTheirNames) {
  settings().dl_thread_count.set(1);  // the first of each name is saved
  run_to_end({"/ok/x/a.jpg", "/ok/y/a.jpg", "/ok/z/a.jpg", "/ok/b.jpg"});
  EXPECT_EQ(dialogs.shown.back().message,
            "下载流程结束\n本次运行 — 成功: 2 | 失败: 0 | 跳过: 2 | 写入: 32 B\n"
            "2 个链接与列表中更早的链接同名: 未保存; 可勾选“按完整路径命名”");
}

// A URL file and a save folder dropped onto their fields replace the text;
// a folder is refused by the URL file's field.
TEST_F(DownloadTabTest, DroppedPathsReplaceTheFieldsText) {
  const auto drop = [](QWidget* target, const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
    return event.isAccepted();
  };
  use_urls({"/ok/one.jpg"});
  const QString urls = qs(dir / "urls.txt");
  settings().dl_file_path.set("/old/list.txt");
  EXPECT_FALSE(drop(tab().ed_dl_file, out_dir)) << "a folder is not a URL file";
  EXPECT_TRUE(drop(tab().ed_dl_file, urls));
  EXPECT_EQ(settings().dl_file_path.get(), u8(urls));
  settings().dl_save_dir.set("/old/folder");
  EXPECT_TRUE(drop(tab().ed_dl_save_dir, out_dir));
  EXPECT_EQ(tab().ed_dl_save_dir->text(), out_dir);
}

}  // namespace
}  // namespace qc
