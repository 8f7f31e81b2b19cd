// The main window under the offscreen platform: build, rebuild, log,
// posting, wheel and About.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>

#include "app/about_dialog.h"
#include "app/image_downloader_app.h"
#include "download/ui/download_tab.h"
#include "gui/fold_box.h"
#include "gui/qt_text.h"
#include "gui/wheel_scroller.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "video/ui/video_tab.h"
#include "video/ui/video_tab_slider.h"

namespace qc {
namespace {

using Shell = qc::test::AppFixture;
using qc::test::drain;
using qc::test::spin_until;

// The fixture builds the window with no missing components, so it starts in Chinese; each menu
// title carries an & mnemonic for its Alt key.
TEST(Shell, FirstBuildIsChineseWithTitleSizeMenusAndTabs) {
  Shell s;
  EXPECT_EQ(s.root.windowTitle(), "Quorvel Cam - Ultimate (v1.6)");
  EXPECT_EQ(s.root.size(), QSize(900, 950));
  const auto menus = s.root.menuBar()->actions();
  ASSERT_EQ(menus.size(), 3);
  // Each with its Alt key.
  EXPECT_EQ(menus[0]->text(), "文件(&F)");
  EXPECT_EQ(menus[1]->text(), "语言 (&Language)");
  EXPECT_EQ(menus[2]->text(), "帮助(&H)");
  const auto files = menus[0]->menu()->actions();
  ASSERT_EQ(files.size(), 2);
  EXPECT_EQ(files[0]->text(), "保存设置(&S)…");
  EXPECT_EQ(files[1]->text(), "打开设置(&O)…");
  const auto langs = menus[1]->menu()->actions();
  ASSERT_EQ(langs.size(), 2);
  EXPECT_EQ(langs[0]->text(), "中文");
  EXPECT_EQ(langs[1]->text(), "&English");
  // Language entries are plain actions, not a checkable pair marking the current one.
  EXPECT_FALSE(langs[0]->isCheckable());
  ASSERT_EQ(s.app->notebook->count(), 2);
  // qs turns the UTF-8 literal, emoji included, into a QString; each tab label is padded with a
  // space on either side.
  EXPECT_EQ(s.app->notebook->tabText(0), qs(" \U0001F4E5 图片下载 "));
  EXPECT_EQ(s.app->notebook->tabText(1), qs(" \U0001F3AC 视频合成 "));
  EXPECT_TRUE(s.app->log_text->isReadOnly());
  EXPECT_TRUE(s.app->log_text->toPlainText().isEmpty());
  // The fixture records dialogs instead of showing them, so an empty record means no box was
  // raised.
  EXPECT_TRUE(s.dialogs.shown.empty()) << "no warning box when nothing is missing";
}

TEST(Shell, MissingComponentsGiveOneWarningOverTheBuiltWindow) {
  // The names given to the fixture are reported as missing: exactly one warning results, listing
  // them in the given order, and it is raised only once the window is visible.
  Shell s({"HTTP client (libcurl)", "OpenCV"});
  ASSERT_EQ(s.dialogs.shown.size(), 1u);
  EXPECT_EQ(s.dialogs.shown[0].kind, "warning");
  EXPECT_EQ(s.dialogs.shown[0].title, "缺少库");
  EXPECT_TRUE(s.dialogs.shown[0].message.startsWith("检测到缺失以下库：\nHTTP client (libcurl), OpenCV\n\n"));
  EXPECT_TRUE(s.dialogs.shown[0].over_visible_parent) << "the box must come up over the finished window";
}

TEST(Shell, LogLinesAreStampedAndAppendedOnlyOnceBackInTheEventLoop) {
  Shell s;
  s.app->log("first");
  // log posts the append to the UI thread's queue, so right after the call the panel is still
  // empty until drain runs the queue.
  EXPECT_TRUE(s.app->log_text->toPlainText().isEmpty()) << "appended inside the posting handler";
  drain();
  const auto lines = s.log_lines();
  ASSERT_EQ(lines.size(), 1);
  // Each line starts with a local time stamp in the form [HH:MM:SS], followed by the text.
  EXPECT_TRUE(QRegularExpression(R"(^\[\d\d:\d\d:\d\d\] first$)").match(lines[0]).hasMatch())
      << lines[0].toStdString();
  // A message holding one newline adds two lines, making three with the first.
  s.app->log("two\nlines");
  drain();
  EXPECT_EQ(s.log_lines().size(), 3);
}

// Four threads post 50 lines each; the mutex makes the order of the log calls match the order of
// next, so lines numbered 0 to 199 show that the queue keeps call order across threads.
TEST(Shell, PostsFromManyThreadsRunInQueueOrder) {
  Shell s;
  std::mutex order;
  int next = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        std::lock_guard lock(order);  // fixes the queue order to `next`
        s.app->log(std::to_string(next++));
      }
    });
  }
  for (auto& t : threads) t.join();
  drain();
  const auto lines = s.log_lines();
  ASSERT_EQ(lines.size(), 200);
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(lines[i].endsWith("] " + QString::number(i))) << i;
}

TEST(Shell, PostsAfterTheWindowClosedAreDropped) {
  Shell s;
  bool ran = false;
  // This post is queued before close_ui but not yet run, so close_ui must drop work already
  // waiting as well as later posts.
  s.app->post_to_ui([&] { ran = true; });
  s.app->close_ui();
  s.app->post_to_ui([&] { ran = true; });
  drain();
  EXPECT_FALSE(ran);
}

TEST(Shell, SwitchToTheCurrentLanguageChangesNothing) {
  Shell s;
  auto* page = s.app->main_frame;
  s.app->log("kept");
  drain();
  // Switching to the language already in use keeps main_frame the same object and keeps the log
  // line, so no rebuild took place.
  s.app->switch_language("zh");
  drain();
  EXPECT_EQ(s.app->main_frame, page);
  EXPECT_EQ(s.log_lines().size(), 1);
}

// Settings, download counters and the video folder list live outside the widgets and survive the
// rebuild; window size, current tab, log panel and any open About dialog are reset with it.
TEST(Shell, RebuildKeepsStateAndResetsTheWindow) {
  Shell s;
  s.app->settings().dl_file_path.set("/tmp/urls.txt");
  s.app->settings().vid_fps.set(24);
  s.app->download_state().dl_success = 7;
  s.app->video_state().vid_source_folders.append("/a");
  s.app->log("gone after the switch");
  drain();
  s.root.resize(500, 400);
  s.app->notebook->setCurrentIndex(1);
  s.app->show_about();
  drain();
  ASSERT_EQ(s.root.findChildren<AboutDialog*>().size(), 1);

  s.app->switch_language("en");
  drain();
  EXPECT_EQ(s.app->current_lang(), "en");
  EXPECT_EQ(s.root.size(), QSize(900, 950));
  EXPECT_EQ(s.app->notebook->currentIndex(), 0);
  EXPECT_TRUE(s.app->log_text->toPlainText().isEmpty());
  EXPECT_TRUE(s.root.findChildren<AboutDialog*>().isEmpty());
  EXPECT_EQ(s.root.menuBar()->actions()[0]->text(), "&File");
  EXPECT_EQ(s.root.menuBar()->actions()[1]->text(), "&Language (语言)");
  EXPECT_EQ(s.root.menuBar()->actions()[2]->text(), "&Help");
  EXPECT_EQ(s.app->notebook->tabText(0), qs(" \U0001F4E5 Image Download "));
  EXPECT_EQ(s.app->settings().dl_file_path.get(), "/tmp/urls.txt");
  EXPECT_EQ(s.app->settings().vid_fps.get(), 24);
  EXPECT_EQ(s.app->download_state().dl_success.load(), 7);
  EXPECT_EQ(s.app->video_state().vid_source_folders.copy(), std::vector<std::string>{"/a"});

  // Lines posted before a switch but appended after it go to the new panel.
  s.app->log("late");
  s.app->switch_language("zh");
  drain();
  // One line, not two: the switch back empties the panel before the queued append of "late" runs.
  EXPECT_EQ(s.log_lines().size(), 1);
  // Restores Chinese as the current language so the tests that follow start from it.
  set_current_lang("zh");
}

// The table fits a division of the angle delta by 120 that drops the remainder, with the sign
// flipped so a turn up scrolls back: 180 is one and a half notches and gives -1, while 60 and -119
// are under a notch and give 0.
TEST(Shell, WheelDeltasScrollWholeUnitsWithoutAccumulating) {
  const std::pair<int, int> rows[] = {{120, -1}, {-240, 2}, {180, -1}, {-180, 1}, {60, 0}, {-119, 0}};
  for (auto [delta, units] : rows) EXPECT_EQ(wheel_units(delta), units) << delta;

  Shell s;
  auto* bar = s.app->canvas->verticalScrollBar();
  drain();
  // At the first size the page fits, so the bar has no range and a scroll of 3 units stays at 0.
  EXPECT_EQ(bar->maximum(), 0) << "the page fits the window at 900 x 950";
  WheelScroller::scroll(s.app->canvas, 3);
  EXPECT_EQ(bar->value(), 0);

  s.root.resize(900, 120);
  drain();
  ASSERT_GT(bar->maximum(), 0);
  // One unit is a tenth of the viewport height and the value is held to 0..maximum: 2 units down
  // then 1 up leaves one unit unless the maximum was smaller, and -100 stops at 0.
  const int unit = s.app->canvas->viewport()->height() / 10;
  WheelScroller::scroll(s.app->canvas, 2);
  EXPECT_EQ(bar->value(), std::min(2 * unit, bar->maximum()));
  WheelScroller::scroll(s.app->canvas, -1);
  EXPECT_EQ(bar->value(), std::min(2 * unit, bar->maximum()) - unit);
  WheelScroller::scroll(s.app->canvas, -100);
  EXPECT_EQ(bar->value(), 0);
}

// The page scrolls even when the wheel event goes to the log's own viewport or to a label in the
// separate About dialog.
TEST(Shell, AWheelTurnOverAnyWidgetOfAnyWindowScrollsThePage) {
  Shell s;
  s.root.resize(900, 120);
  drain();
  auto* bar = s.app->canvas->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  const int unit = s.app->canvas->viewport()->height() / 10;
  auto turn = [](QWidget* target, int delta) {
    // Only the angle delta is set; the pixel delta is empty.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
  };
  turn(s.app->log_text->viewport(), -120);
  EXPECT_EQ(bar->value(), std::min(unit, bar->maximum()));
  turn(s.app->log_text->viewport(), 60);  // below one notch: nothing, and nothing kept for later
  turn(s.app->log_text->viewport(), 60);
  EXPECT_EQ(bar->value(), std::min(unit, bar->maximum()));
  s.app->show_about();
  drain();
  auto* about = s.root.findChild<AboutDialog*>();
  ASSERT_NE(about, nullptr);
  // A turn of 120 up over the About label moves back one unit, to 0.
  turn(about->findChild<QLabel*>("about_info"), 120);
  EXPECT_EQ(bar->value(), 0);
}

// A window of 1280 x 680 (a 1080-line screen at 1.5 times, less the panel
// and the title bar): on either tab and in either language, Start, the bar
// and the first lines of the log are in view without scrolling.
TEST(Shell, AtALowWideWindowStartTheBarAndTheLogAreInView) {
  Shell s;
  for (const char* lang : {"zh", "en"}) {
    SCOPED_TRACE(lang);
    // The switch resets the window to 900 x 950, so the size is set again afterwards and
    // fold_to_fit runs on the rebuilt layout.
    s.app->switch_language(lang);
    s.root.resize(1280, 680);
    drain();
    s.app->fold_to_fit();
    for (int tab = 0; tab < 2; ++tab) {
      SCOPED_TRACE(tab);
      s.app->notebook->setCurrentIndex(tab);
      drain();
      QWidget* view = s.app->canvas->viewport();
      // in_view takes the widget's top-left in viewport coordinates and a chosen height; the log
      // is checked for two line heights only, as the rest of it may lie below the view.
      const auto in_view = [&](QWidget* w, int height) {
        const QRect r(w->mapTo(view, QPoint(0, 0)), QSize(w->width(), height));
        return view->rect().contains(r);
      };
      QWidget* start = tab == 0 ? static_cast<QWidget*>(s.app->download_tab().btn_dl_toggle)
                                : static_cast<QWidget*>(s.app->video_tab().btn_vid_toggle);
      QWidget* bar = tab == 0 ? static_cast<QWidget*>(s.app->download_tab().dl_progress)
                              : static_cast<QWidget*>(s.app->video_tab().vid_progress);
      EXPECT_TRUE(in_view(start, start->height()))
          << "Start at " << start->mapTo(view, QPoint()).y() << " of a view " << view->height() << " high";
      EXPECT_TRUE(in_view(bar, bar->height()));
      const int two_lines = s.app->log_text->fontMetrics().lineSpacing() * 2;
      EXPECT_TRUE(in_view(s.app->log_text, two_lines))
          << "log at " << s.app->log_text->mapTo(view, QPoint()).y() << " of " << view->height();
      // All of this must hold at the top of the page, with the bar untouched.
      EXPECT_EQ(s.app->canvas->verticalScrollBar()->value(), 0);
    }
    // A folded group opens with the keys; its button reads as its title
    // and says whether it is open; the choice outlives a language switch.
    auto* params = s.app->tab_video->findChild<FoldBox*>("syn_params");
    ASSERT_NE(params, nullptr);
    // The synthesis parameters group starts folded, and its button's accessible name is the group
    // title.
    ASSERT_TRUE(params->folded());
    EXPECT_EQ(params->button()->accessibleName(), qT("syn_params"));
    EXPECT_EQ(params->button()->accessibleDescription(), qT("fold_closed"));
    params->button()->setFocus();
    // Space on the focused button unfolds the group; the description switches to the open text,
    // and the video Start button stays visible to the window.
    QTest::keyClick(params->button(), Qt::Key_Space);
    EXPECT_FALSE(params->folded());
    EXPECT_EQ(params->button()->accessibleDescription(), qT("fold_open"));
    EXPECT_TRUE(s.app->video_tab().btn_vid_toggle->isVisibleTo(&s.root));
    // Folded again so the next language starts from the same state.
    params->set_folded(true);
  }
  set_current_lang("zh");
}

// The window can be 700 pixels narrow in either language, every group open,
// and no text of either tab is cut there: a label or a button is as wide as
// its text.
TEST(Shell, ANarrowWindowCutsNoText) {
  Shell s;
  for (const char* lang : {"zh", "en"}) {
    SCOPED_TRACE(lang);
    s.app->switch_language(lang);
    // Groups are opened and the window fitted twice, so the second fit works on a layout already
    // settled with every group open.
    for (auto* box : s.app->tab_video->findChildren<FoldBox*>()) box->set_folded(false);
    drain();
    s.app->fit_to_screen();
    drain();
    for (auto* box : s.app->tab_video->findChildren<FoldBox*>()) box->set_folded(false);
    drain();
    s.app->fit_to_screen();
    // The fitted minimum width must be at most 700, and the checks run at exactly that width.
    EXPECT_LE(s.root.minimumWidth(), 700);
    s.root.resize(s.root.minimumWidth(), 950);
    for (int tab = 0; tab < 2; ++tab) {
      s.app->notebook->setCurrentIndex(tab);
      drain();
      // The page is no wider than the viewport, so nothing sits past its right edge.
      EXPECT_LE(s.app->main_frame->width(), s.app->canvas->viewport()->width());
      for (auto* w : s.app->notebook->currentWidget()->findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(w);
        auto* button = qobject_cast<QAbstractButton*>(w);
        // Only visible labels and buttons with text count; word-wrapped labels are skipped, since
        // their one-line size hint says nothing about cut text.
        if (!w->isVisibleTo(&s.root) || (label == nullptr && button == nullptr)) continue;
        const QString text = label != nullptr ? label->text() : button->text();
        if (text.isEmpty() || (label != nullptr && label->wordWrap())) continue;
        // A widget narrower than its minimum size hint would cut its text.
        EXPECT_GE(w->width(), w->minimumSizeHint().width())
            << w->metaObject()->className() << " " << text.toStdString();
      }
    }
  }
  set_current_lang("zh");
}

// Every control of both tabs, in both languages, is named for a screen
// reader by its own label or text, never by the title of its group.
TEST(Shell, EveryControlHasAnAccessibleNameOfItsOwn) {
  Shell s;
  for (const char* lang : {"zh", "en"}) {
    SCOPED_TRACE(lang);
    s.app->switch_language(lang);
    QStringList titles;
    // Titles of every group box in both tabs, so no control may take one as its name.
    for (auto* box : s.app->notebook->findChildren<QGroupBox*>()) titles << box->title();
    int checked = 0;
    for (auto* w : s.app->notebook->findChildren<QWidget*>()) {
      const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                           qobject_cast<QAbstractSlider*>(w) || qobject_cast<QComboBox*>(w) ||
                           qobject_cast<QAbstractItemView*>(w) || qobject_cast<QProgressBar*>(w);
      // Scroll bars, the tab pages themselves, the tab bar and tool buttons are left out; each
      // other widget of these kinds must have a non-empty accessible name.
      if (!control || qobject_cast<QScrollBar*>(w) || w->parentWidget() == s.app->notebook) continue;
      if (w->inherits("QTabBar") || w->inherits("QToolButton")) continue;
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      ASSERT_NE(a, nullptr);
      const QString name = a->text(QAccessible::Name);
      EXPECT_FALSE(name.trimmed().isEmpty())
          << w->metaObject()->className() << " " << w->objectName().toStdString();
      // The download bar's group is titled for the bar alone.
      if (qobject_cast<QProgressBar*>(w) == nullptr) {
        EXPECT_FALSE(titles.contains(name))
            << name.toStdString() << " names a group, not " << w->objectName().toStdString();
      }
      ++checked;
    }
    // More than 30 checked controls guards against a filter that quietly skips everything.
    EXPECT_GT(checked, 30);
  }
  set_current_lang("zh");
}

// What assistive technology meets going through the window by Tab: every
// stop has a name of its own (a drop-down list its label, not its value),
// the crop ratio reads as shown, hints describe their check boxes, the tabs
// read as words, the summaries and the log are stops, the scroll area is
// none. QC_A11Y_TREE=1 prints the stops of both tabs.
TEST(Shell, EveryTabStopHasANameAndReadsAsShown) {
  Shell s;
  const bool print = qEnvironmentVariableIsSet("QC_A11Y_TREE");
  for (const char* lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    s.app->switch_language(lang);
    for (int tab = 0; tab < 2; ++tab) {
      s.app->notebook->setCurrentIndex(tab);
      drain();
      if (print)
        std::printf("== %s, %s\n", lang, qUtf8Printable(s.app->notebook->tabBar()->accessibleTabName(tab)));
      QWidget* page = tab == 0 ? s.app->tab_download : s.app->tab_video;
      for (auto* w : page->findChildren<QWidget*>()) {
        // A tab stop is a widget whose focus policy includes TabFocus and that is visible to the
        // window.
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(&s.root)) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        const QString name = a->text(QAccessible::Name);
        if (print)
          std::printf("  %-22s %-10s %s%s%s\n", qUtf8Printable(w->objectName()),
                      qUtf8Printable(QString::number(a->role(), 16)), qUtf8Printable(name),
                      a->text(QAccessible::Description).isEmpty() ? "" : " | ",
                      qUtf8Printable(a->text(QAccessible::Description).left(60).replace('\n', ' ')));
        EXPECT_FALSE(name.trimmed().isEmpty())
            << w->metaObject()->className() << " " << w->objectName().toStdString();
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
          // Qt on Linux names a drop-down list by its value, by design; its
          // label reaches assistive technology as the labelled-by relation.
          bool labelled = false;
          // The combo counts as labelled when some Label relation points to an object whose name
          // is the combo's accessible name; that name must also differ from the shown value.
          for (const auto& [other, relation] : a->relations(QAccessible::Label)) {
            labelled = labelled || other->text(QAccessible::Name) == combo->accessibleName();
          }
          EXPECT_TRUE(labelled) << combo->objectName().toStdString() << " has no label";
          EXPECT_NE(combo->accessibleName(), combo->currentText()) << combo->objectName().toStdString();
        }
      }
    }
    // Tab goes along the sources' row of buttons as it is shown.
    QWidget* next = s.app->tab_video->findChild<QWidget*>("vid_recursive");
    ASSERT_NE(next, nullptr);
    // Walks the focus chain past widgets that are not tab stops.
    do {
      next = next->nextInFocusChain();
    } while (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisibleTo(&s.root));
    EXPECT_EQ(next->objectName(), "btn_frames_open");
    // With a fresh fixture the crop slider reports the ratio 0.05 both as its numeric value and as
    // text, rather than an integer slider position.
    auto* crop = s.app->video_tab().sld_crop->slider();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(crop);
    ASSERT_NE(a->valueInterface(), nullptr);
    EXPECT_DOUBLE_EQ(a->valueInterface()->currentValue().toDouble(), 0.05);
    EXPECT_EQ(a->text(QAccessible::Value), "0.05");
    auto* stabilize = s.app->tab_video->findChild<QCheckBox*>("vid_stabilize");
    ASSERT_NE(stabilize, nullptr);
    EXPECT_EQ(stabilize->accessibleDescription(), qT("stabilize_tip"));
    // Tab names for assistive technology equal the tab_dl_name and tab_vid_name texts and carry no
    // surrounding spaces, unlike the padded visible labels.
    EXPECT_EQ(s.app->notebook->tabBar()->accessibleTabName(0), qT("tab_dl_name"));
    const QString video_tab = s.app->notebook->tabBar()->accessibleTabName(1);
    EXPECT_EQ(video_tab, video_tab.trimmed());
    EXPECT_EQ(video_tab, qT("tab_vid_name"));
    // The scroll area takes no focus, while the log and the video summary are reached by Tab.
    EXPECT_EQ(s.app->canvas->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(s.app->log_text->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(s.app->log_text->accessibleName(), qT("log_frame"));
    EXPECT_TRUE(s.app->video_tab().lbl_summary->focusPolicy() & Qt::TabFocus);
  }
  // Alt+F opens the File menu.
  s.root.activateWindow();
  // The loop ends in Chinese, where the File menu is 文件(&F); the menu opens asynchronously, hence
  // the wait, and it is closed again so it does not stay up.
  QTest::keyClick(&s.root, Qt::Key_F, Qt::AltModifier);
  EXPECT_TRUE(spin_until([&] { return s.root.menuBar()->actions()[0]->menu()->isVisible(); }, 2000));
  s.root.menuBar()->actions()[0]->menu()->close();
  set_current_lang("zh");
}

// File, Save settings then Open settings: every setting of both tabs and
// the folder list come back; a file with a value out of range changes
// nothing and names the value.
TEST(Shell, SettingsSavedToAFileComeBackWhenOpened) {
  test::TempDir dir;
  const QString file = qs(dir / "preset.json");
  Shell s;
  Settings& st = s.app->settings();
  st.dl_file_path.set("/data/urls.txt");
  st.dl_save_dir.set("/data/out");
  st.dl_thread_count.set(33);
  st.dl_timeout.set("12.5");
  st.dl_retries.set(4);
  st.dl_images_only.set(true);
  st.dl_name_by_path.set(true);
  st.vid_save_path.set("/v/day.mp4");
  st.vid_audio_path.set("/v/a.mp3");
  st.vid_fps.set(24);
  st.vid_resolution.set("720p (1280x720)");
  st.vid_quality.set(30);
  st.vid_deflicker.set(false);
  st.vid_stabilize.set(true);
  st.vid_crop_ratio.set(0.12);
  st.vid_look_ahead.set(true);
  st.filter_enable.set(true);
  st.filter_start.set("06:30");
  st.filter_end.set("20:15");
  st.vid_time_from.set("exif,name,file");
  st.vid_order_by_time.set(true);
  st.vid_per_day.set(3);
  st.vid_around.set("07:45");
  st.vid_min_brightness.set(40);
  st.vid_stamp.set(true);
  st.vid_stamp_format.set("%d.%m. %H:%M");
  st.vid_fixed_camera.set(true);
  st.vid_auto_crop.set(true);
  st.vid_fit.set("pad");
  s.app->video_state().vid_source_folders.append("/cam/1");
  s.app->video_state().vid_source_folders.append("/cam/2");
  // file_answers queues the path the next file dialog returns, one entry per save or open.
  s.dialogs.file_answers.push_back(file);
  s.app->save_settings_file();
  ASSERT_TRUE(QFile::exists(file));

  const auto snapshot = [&] {
    return std::make_tuple(
        st.dl_file_path.get(), st.dl_save_dir.get(), st.dl_thread_count.get(), st.dl_timeout.get(),
        st.vid_save_path.get(), st.vid_audio_path.get(), st.vid_fps.get(), st.vid_resolution.get(),
        st.vid_quality.get(), st.vid_deflicker.get(), st.vid_stabilize.get(), st.vid_crop_ratio.get(),
        st.vid_look_ahead.get(), st.filter_enable.get(), st.filter_start.get(), st.filter_end.get(),
        s.app->video_state().vid_source_folders.copy(), st.vid_time_from.get(), st.vid_order_by_time.get(),
        st.vid_per_day.get(), st.vid_around.get(), st.vid_min_brightness.get(), st.vid_stamp.get(),
        st.vid_stamp_format.get(), st.vid_fixed_camera.get(), st.vid_auto_crop.get(), st.vid_fit.get());
  };
  const auto download_options = [&] {
    return std::make_tuple(st.dl_retries.get(), st.dl_images_only.get(), st.dl_name_by_path.get());
  };
  // Taken after saving; the settings are then changed to other values so that a successful open
  // shows.
  const auto before = snapshot();
  const auto options_before = download_options();
  st.dl_retries.set(0);
  st.dl_images_only.set(false);
  st.dl_name_by_path.set(false);
  st.dl_thread_count.set(5);
  st.vid_resolution.set("Original");
  st.filter_start.set("00:00");
  st.vid_crop_ratio.set(0.0);
  st.vid_time_from.set("exif");
  st.vid_per_day.set(0);
  st.vid_stamp_format.set("%H");
  st.vid_fit.set("stretch");
  s.app->video_state().vid_source_folders.clear();
  s.dialogs.file_answers.push_back(file);
  s.app->open_settings_file();
  // Opening restores every value, raises no box, and refreshes the folder list shown on the video
  // tab.
  EXPECT_TRUE(s.dialogs.shown.empty());
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(download_options(), options_before);
  EXPECT_EQ(s.app->video_tab().lst_folders->count(), 2);

  // Out of range: nothing changes and the box names the key.
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray bytes = f.readAll();
  f.close();
  // The edit depends on the saved JSON writing the key as "vid_fps": 24; the value 99 must be
  // refused.
  bytes.replace("\"vid_fps\": 24", "\"vid_fps\": 99");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
  f.close();
  // These differ from the file's values, so any partial load would show.
  st.vid_fps.set(10);
  st.dl_thread_count.set(7);
  s.dialogs.file_answers.push_back(file);
  s.app->open_settings_file();
  ASSERT_EQ(s.dialogs.shown.size(), 1u);
  EXPECT_EQ(s.dialogs.shown[0].kind, "error");
  EXPECT_TRUE(s.dialogs.shown[0].message.contains("vid_fps")) << s.dialogs.shown[0].message.toStdString();
  EXPECT_EQ(st.vid_fps.get(), 10);
  // Neither the bad key nor the valid dl_thread_count of 33 in the same file is applied: the file
  // loads whole or not at all.
  EXPECT_EQ(st.dl_thread_count.get(), 7);

  // The later keys: a choice the tab does not offer or a level out of range
  // is refused by name; a file written before they existed opens and leaves
  // them as they are.
  const auto open_with = [&](const std::function<void(QJsonObject&)>& edit) {
    // Starts again from the file holding vid_fps 99 and sets it back to 24, so only the edited key
    // can be at fault; recorded dialogs are cleared and the first message, or an empty one, is
    // returned.
    QJsonObject o = QJsonDocument::fromJson(bytes).object();
    o["vid_fps"] = 24;
    edit(o);
    QFile g(file);
    EXPECT_TRUE(g.open(QIODevice::WriteOnly | QIODevice::Truncate));
    g.write(QJsonDocument(o).toJson());
    g.close();
    s.dialogs.shown.clear();
    s.dialogs.file_answers.push_back(file);
    s.app->open_settings_file();
    return s.dialogs.shown.empty() ? QString() : s.dialogs.shown[0].message;
  };
  struct Bad {
    const char* key;
    QJsonValue value;
  };
  // One bad value of each kind: a choice the tab does not offer, a number out of range, a value of
  // the wrong JSON type, and null.
  const Bad bad[] = {{"vid_fit", "squash"},
                     {"vid_time_from", "name"},
                     {"vid_min_brightness", 256},
                     {"vid_per_day", -1},
                     {"vid_stamp", "yes"},
                     {"vid_around", 12},
                     {"vid_order_by_time", QJsonValue()},
                     {"dl_retries", 11},
                     {"dl_images_only", 1},
                     {"dl_name_by_path", "yes"}};
  for (const auto& b : bad) {
    const QString message = open_with([&](QJsonObject& o) { o[b.key] = b.value; });
    EXPECT_TRUE(message.contains(b.key)) << b.key << ": " << message.toStdString();
    // vid_fps stays at 10 although the file holds a valid 24, so each refusal leaves every setting
    // untouched.
    EXPECT_EQ(st.vid_fps.get(), 10) << b.key;
  }
  // Values unlike those saved (pad, 3, 4), to show whether missing keys are left alone or reset.
  st.vid_fit.set("crop");
  st.vid_per_day.set(5);
  st.dl_retries.set(3);
  const QString message = open_with([](QJsonObject& o) {
    for (const char* key : {"vid_time_from", "vid_order_by_time", "vid_per_day", "vid_around",
                            "vid_min_brightness", "vid_stamp", "vid_stamp_format", "vid_fixed_camera",
                            "vid_auto_crop", "vid_fit", "dl_retries", "dl_images_only", "dl_name_by_path"})
      o.remove(key);
  });
  // Without the later keys the file opens with no box, applies vid_fps 24, and keeps the three
  // values set just above.
  EXPECT_TRUE(message.isEmpty()) << message.toStdString();
  EXPECT_EQ(st.vid_fps.get(), 24);
  EXPECT_EQ(st.vid_fit.get(), "crop");
  EXPECT_EQ(st.vid_per_day.get(), 5);
  EXPECT_EQ(st.dl_retries.get(), 3);
}

// placement centres a 450 x 350 dialog on the window using integer halves: 100 + 900/2 - 450/2 =
// 325 and 50 + 950/2 - 350/2 = 350; a width of 901 also halves to 450, and a window at 0,0 of 300
// x 300 gives -75, -25, left negative.
TEST(About, PlacementIsCentredByIntegerHalvesWithoutClamping) {
  struct Row {
    QPoint pos;
    QSize size;
    QPoint want;
  };
  const Row rows[] = {{{100, 50}, {900, 950}, {325, 350}},
                      {{100, 50}, {901, 950}, {325, 350}},
                      {{0, 0}, {300, 300}, {-75, -25}}};
  for (const auto& r : rows) EXPECT_EQ(AboutDialog::placement(r.pos, r.size), r.want);
}

TEST(About, EachChoiceOpensAFixedSizeDialogInTheCurrentLanguage) {
  Shell s;
  s.app->show_about();
  // Each call opens a new dialog rather than reusing one, so two calls give two, each fixed at 450
  // x 350, non-modal and titled in Chinese.
  s.app->show_about();
  drain();
  const auto dialogs = s.root.findChildren<AboutDialog*>();
  ASSERT_EQ(dialogs.size(), 2);
  for (auto* d : dialogs) {
    EXPECT_EQ(d->size(), QSize(450, 350));
    EXPECT_EQ(d->minimumSize(), d->maximumSize());
    EXPECT_FALSE(d->isModal());
    EXPECT_EQ(d->windowTitle(), "关于软件");
  }
  const auto* info = dialogs[0]->findChild<QLabel*>("about_info");
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->text().endsWith("\n\nv1.6 Update:\n- 增加防抖裁切比例调节 (0-20%)"));
  EXPECT_TRUE(dialogs[0]->findChild<QLabel*>("copyright")->text().startsWith("\n"));
}

}  // namespace
}  // namespace qc
