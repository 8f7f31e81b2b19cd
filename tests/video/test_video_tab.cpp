// The video tab under the offscreen platform with scripted dialogs: folder
// commands, file dialogs, bindings, the start tests, the button's three
// states across rebuilds, and real jobs with the real FFmpeg.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <chrono>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/image_downloader_app.h"
#include "base/rate_meter.h"
#include "gui/fold_box.h"
#include "gui/qt_text.h"
#include "support/app_fixture.h"
#include "support/ffmpeg.h"
#include "support/temp_dir.h"
#include "video/job_harness.h"
#include "video/small_archive.h"
#include "video/synthesis_job.h"
#include "video/ui/video_tab.h"
#include "video/ui/video_tab_slider.h"
#include "video/video_settings.h"

namespace qc {
namespace {

using qc::test::ScriptedDialogs;

// Each test builds its own Shell, so it gets a new application from AppFixture together with the
// scripted dialogs (`dialogs`) and the main window (`root`) that the tests drive. Tests that
// switch language or start jobs only affect their own Shell.
struct Shell : qc::test::AppFixture {
  // Any name in `missing` is handed to AppFixture as an absent component; the start test passes
  // {"FFmpeg"} to make Start refuse with the missing_lib error. The tests then assert exact counts
  // of dialogs.shown, such as 1u, so that count must start from zero here.
  explicit Shell(std::vector<std::string> missing = {}) : AppFixture(std::move(missing)) {
    dialogs.shown.clear();  // the start-up warning is the shell's business
  }
  // The result of wait_for is not checked. If a job is still alive after 60 s, the reset below
  // happens anyway.
  ~Shell() {
    // The application waits for a running job as it goes; within bounds here.
    wait_for([&] { return !app->synthesis_job().alive(); }, 60000);
    // This runs in the destructor body, before any member of AppFixture is destroyed, so the
    // application goes first while the dialogs and window it may still touch exist.
    app.reset();
  }
  VideoTab& tab() { return app->video_tab(); }
  Settings& settings() { return app->settings(); }
  VideoState& video() { return app->video_state(); }
  // These are the rows the list widget shows. folders() reads the video state instead, and tests
  // compare both to check that the widget and the state agree.
  QStringList folder_rows() const {
    QStringList rows;
    auto* list = app->video_tab().lst_folders.data();
    for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
    return rows;
  }
  // The vector is returned by value, so later edits to the folder list do not change a result the
  // test already holds.
  std::vector<std::string> folders() { return video().vid_source_folders.copy(); }
  // The folder dialog takes the queued answer. Calling add_vid_folder with no answer queued counts
  // as a cancel, which the duplicate test relies on.
  void add_folder(const QString& path) {
    dialogs.file_answers.push_back(path);
    tab().add_vid_folder();
  }
  // The lookup is by objectName under tab_video and gives nullptr if nothing matches. After
  // switch_language the widgets are new objects, so tests look them up again here instead of
  // keeping old pointers.
  template <class W>
  W* child(const char* name) const {
    return app->tab_video->findChild<W*>(name);
  }

  // Returns false on timeout, and callers wrap it in ASSERT_TRUE. The job tests rely on it to let
  // queued results from the worker reach the tab, which a plain sleep does not do.
  static bool wait_for(const std::function<bool()>& done, int ms = 30000) {
    return qc::test::spin_until(done, ms);
  }
};

// The button has three states: btn_start_vid enabled, btn_stop_vid enabled, and btn_stopping
// disabled. qT translates in the current language, so the check still holds after a
// switch_language.
bool button_is(const Shell& s, const char* key, bool enabled) {
  auto* b = s.app->video_tab().btn_vid_toggle.data();
  return b->text() == qT(key) && b->isEnabled() == enabled;
}

// Each image is 64x48 with blue 20 + 5*i (the Scalar is in BGR order), so from i = 47 on the
// channel saturates at 255 and only the drawn index tells images apart. Names are padded to three
// digits (img_007.jpg), so name order is index order below 1000. ASSERT_TRUE in a void helper
// returns only from the helper, not from the test.
void write_images(const QString& folder, int count) {
  for (int i = 0; i < count; ++i) {
    cv::Mat img(48, 64, CV_8UC3, cv::Scalar(20 + 5 * i, 90, 160));
    cv::putText(img, std::to_string(i), {8, 36}, cv::FONT_HERSHEY_SIMPLEX, 1.0, {255, 255, 255}, 2);
    const auto name = QString("%1/img_%2.jpg").arg(folder).arg(i, 3, 10, QChar('0'));
    ASSERT_TRUE(cv::imwrite(u8(name), img));
  }
}

// The checks on Start run in a fixed order: missing component, then folder, then save path. Each
// case must end with exactly one error box, no job, and the button back at an enabled Start.
TEST(VideoTabStart, TestsRunInOrderAndStopAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::vector<std::string> missing;
    bool with_folder;
    std::string save_path;
    const char* message;
  };
  // The folder in these cases does not exist, yet "folder but no save path" still expects
  // missing_save. So the save path is checked before anything looks inside the folders.
  const Case cases[] = {
      {"missing component wins over everything", {"FFmpeg"}, true, "/tmp/out.mp4", "missing_lib"},
      {"missing component with nothing set", {"FFmpeg"}, false, "", "missing_lib"},
      {"no folder and no save path", {}, false, "", "missing_folder"},
      {"no folder with a save path", {}, false, "/tmp/out.mp4", "missing_folder"},
      {"folder but no save path", {}, true, "", "missing_save"},
  };
  // Every case gets a new Shell, so settings, folders and dialogs from an earlier case cannot leak
  // into it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shell s(c.missing);
    if (c.with_folder) s.add_folder("/nonexistent/folder");
    s.settings().vid_save_path.set(c.save_path);
    // Folded away, as a low first window leaves it.
    for (auto* box : s.app->tab_video->findChildren<FoldBox*>()) box->set_folded(true);
    // The click goes through the real button rather than toggle_video, so any connections between
    // the button and the start code are covered as well.
    s.tab().btn_vid_toggle->click();
    ASSERT_EQ(s.dialogs.shown.size(), 1u);
    EXPECT_EQ(s.dialogs.shown[0].kind, "error");
    EXPECT_EQ(s.dialogs.shown[0].title, qT("error"));
    EXPECT_EQ(s.dialogs.shown[0].message, qT(c.message));
    EXPECT_FALSE(s.video().is_vid_running);
    EXPECT_TRUE(button_is(s, "btn_start_vid", true));
    // Only the missing_save case checks that its fold opens and that focus lands on save_vid. The
    // other errors are only counted and compared.
    if (std::string(c.message) == "missing_save") {
      auto* output = s.app->tab_video->findChild<FoldBox*>("out_settings");
      ASSERT_NE(output, nullptr);
      EXPECT_FALSE(output->folded()) << "its group opens";
      ASSERT_NE(s.root.focusWidget(), nullptr);
      EXPECT_EQ(s.root.focusWidget()->objectName(), "save_vid");
    }
  }
}

TEST(VideoTabFolders, DuplicateFolderGivesAnInformationBoxAndKeepsOneEntry) {
  Shell s;
  // The path has a space and brackets. It is stored and shown unchanged, and it is compared as a
  // whole string.
  s.add_folder("/data/shots [1]");
  s.add_folder("/data/shots [1]");
  ASSERT_EQ(s.dialogs.shown.size(), 1u);
  EXPECT_EQ(s.dialogs.shown[0].kind, "information");
  // This box has kind "information" but the "error" title, and the test pins that combination.
  EXPECT_EQ(s.dialogs.shown[0].title, qT("error"));
  EXPECT_EQ(s.dialogs.shown[0].message, qT("folder_exists"));
  EXPECT_EQ(s.folders(), std::vector<std::string>{"/data/shots [1]"});
  EXPECT_EQ(s.folder_rows(), QStringList{"/data/shots [1]"});

  // Without a scripted answer the dialog returns nothing. Neither the list nor the dialog count
  // may change.
  s.tab().add_vid_folder();  // cancelled: no answer scripted
  EXPECT_EQ(s.folders().size(), 1u);
  EXPECT_EQ(s.dialogs.shown.size(), 1u);
}

// A second copy of an archive is warned about (its frames would be in the
// video twice); the same folder by another path is refused.
TEST(VideoTabFolders, CopiesAndOtherPathsOfAListedFolderAreSaidSo) {
  test::TempDir dir;
  // a gets three images and copy gets two of them. other gets a one-byte file that shares only a
  // name with a. link is a symbolic link to a.
  const QString a = qs(dir / "a"), copy = qs(dir / "copy"), other = qs(dir / "other");
  for (const QString& f : {a, copy, other}) ASSERT_TRUE(QDir().mkpath(f));
  write_images(a, 3);
  // The return value of QFile::copy is not checked. The later warning count of 2 shows that both
  // copies were made.
  for (const char* name : {"img_000.jpg", "img_001.jpg"}) QFile::copy(a + "/" + name, copy + "/" + name);
  {
    QFile f(other + "/img_000.jpg");  // a name in common, not the size
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  // QFile::link makes a symbolic link on Unix. Adding it later must be recognised as a second path
  // to a.
  ASSERT_TRUE(QFile::link(a, qs(dir / "link")));

  Shell s;
  // The expected messages below are literal English text, so the language is switched before any
  // of them are shown.
  s.app->switch_language("en");
  s.add_folder(a);
  // other shares the name img_000.jpg with a but not its size (1 byte). No warning is expected, so
  // a match needs both name and size.
  s.add_folder(other);
  EXPECT_TRUE(s.dialogs.shown.empty());
  // copy matches a in two files by name and size. It is warned about, but still added: the final
  // rows include copy.
  s.add_folder(copy);
  ASSERT_EQ(s.dialogs.shown.size(), 1u);
  EXPECT_EQ(s.dialogs.shown[0].kind, "warning");
  EXPECT_EQ(
      s.dialogs.shown[0].message,
      copy + " and " + a + " hold 2 images of the same names and sizes: they would be in the video twice.");
  // The link resolves to a, which is already listed, so it is refused and never appears in the
  // rows.
  s.add_folder(qs(dir / "link"));
  ASSERT_EQ(s.dialogs.shown.size(), 2u);
  EXPECT_EQ(s.dialogs.shown[1].message,
            qs(dir / "link") + " is the same folder as " + a + ", which is in the list");
  EXPECT_EQ(s.folder_rows(), (QStringList{a, other, copy}));
}

// Remove deletes only the topmost selected row, whatever the current row is. Remove with nothing
// selected deletes nothing.
TEST(VideoTabFolders, RemoveTakesOnlyTheTopmostSelectedRow) {
  Shell s;
  for (const char* f : {"/a", "/b", "/c", "/d", "/e"}) s.add_folder(f);
  auto* list = s.tab().lst_folders.data();
  s.tab().remove_vid_folder();  // nothing selected
  EXPECT_EQ(s.folders().size(), 5u);

  // Selected bottom-up, so the current row is not the topmost one.
  for (int row : {4, 1, 2}) list->item(row)->setSelected(true);
  // Rows 1, 2 and 4 are selected and the current row is 4. Remove must take row 1 ("/b"), not row
  // 4 ("/e").
  list->setCurrentRow(4, QItemSelectionModel::Current);
  s.tab().remove_vid_folder();
  EXPECT_EQ(s.folders(), (std::vector<std::string>{"/a", "/c", "/d", "/e"}));
  EXPECT_EQ(s.folder_rows(), (QStringList{"/a", "/c", "/d", "/e"}));

  // Clear empties both the state and the widget; each is checked on its own.
  s.tab().clear_vid_folders();
  EXPECT_TRUE(s.folders().empty());
  EXPECT_EQ(list->count(), 0);
}

// A rebuild refills the list from the state in insertion order (/z, /y, /x, not sorted). It drops
// the selection and keeps extended selection.
TEST(VideoTabFolders, RebuildRefillsTheListWithNoRowSelected) {
  Shell s;
  for (const char* f : {"/z", "/y", "/x"}) s.add_folder(f);
  s.tab().lst_folders->item(1)->setSelected(true);
  s.app->switch_language("en");
  EXPECT_EQ(s.folder_rows(), (QStringList{"/z", "/y", "/x"}));
  EXPECT_TRUE(s.tab().lst_folders->selectedItems().isEmpty());
  EXPECT_EQ(s.tab().lst_folders->selectionMode(), QAbstractItemView::ExtendedSelection);
}

// Each file dialog takes one answer from file_answers, and the filter and suffix it was opened
// with are recorded in last_filter and last_suffix.
TEST(VideoTabDialogs, SaveAndMusicDialogsOfferTheirTypesAndKeepTheValueOnCancel) {
  Shell s;
  s.dialogs.file_answers.push_back(QString("/out/movie.mp4"));
  s.tab().select_vid_save();
  EXPECT_EQ(s.dialogs.last_filter, "H.264 (*.mp4)");
  EXPECT_EQ(s.dialogs.last_suffix, "mp4");
  EXPECT_EQ(s.settings().vid_save_path.get(), "/out/movie.mp4");
  EXPECT_EQ(s.child<QLineEdit>("save_vid")->text(), "/out/movie.mp4");
  // No answer is queued now, so the dialog cancels. The earlier path must stay in the setting.
  s.tab().select_vid_save();  // cancelled
  EXPECT_EQ(s.settings().vid_save_path.get(), "/out/movie.mp4");

  s.dialogs.file_answers.push_back(QString("/music/song.m4a"));
  s.tab().select_audio_file();
  EXPECT_EQ(s.dialogs.last_filter, "Audio Files (*.mp3 *.wav *.aac *.m4a)");
  EXPECT_EQ(s.settings().vid_audio_path.get(), "/music/song.m4a");
  s.tab().select_audio_file();  // cancelled
  EXPECT_EQ(s.settings().vid_audio_path.get(), "/music/song.m4a");
}

// value_text is what each slider's value label shows. Crop is an integer slider from 0 to 20 for a
// ratio of 0.00 to 0.20, so slider 10 is 0.1, shown as "0.10".
TEST(VideoTabBindings, SlidersShowTheirValuesWithTheQualityBestAtTheRight) {
  Shell s;
  auto& tab = s.tab();
  EXPECT_EQ(tab.sld_fps->value_text(), "30");
  EXPECT_EQ(tab.sld_quality->value_text(), "18");
  EXPECT_EQ(tab.sld_crop->value_text(), "0.05");

  // The handle sits at the left end for 35 and at the right end for 15; a
  // step to the right lowers the value.
  QSlider* quality = tab.sld_quality->slider();
  EXPECT_EQ(quality->minimum(), 15);
  EXPECT_EQ(quality->maximum(), 35);
  s.settings().vid_quality.set(35);
  // This is the first QLabel under the quality slider, whose centre is taken to follow the handle
  // as the value changes.
  const auto* label = tab.sld_quality->findChild<QLabel*>();
  const int x_at_35 = label->geometry().center().x();
  s.settings().vid_quality.set(15);
  const int x_at_15 = label->geometry().center().x();
  // The label is further left at 35 than at 15, so the quality range is laid out reversed on
  // screen.
  EXPECT_LT(x_at_35, x_at_15);
  s.settings().vid_quality.set(25);
  quality->setFocus();
  // Right arrow on the focused slider takes quality from 25 to 24. A step toward the better end
  // lowers the number.
  QTest::keyClick(quality, Qt::Key_Right);
  EXPECT_EQ(s.settings().vid_quality.get(), 24);
  EXPECT_EQ(tab.sld_quality->value_text(), "24");

  QSlider* crop = tab.sld_crop->slider();
  EXPECT_EQ(crop->minimum(), 0);
  EXPECT_EQ(crop->maximum(), 20);
  crop->setValue(10);
  EXPECT_DOUBLE_EQ(s.settings().vid_crop_ratio.get(), 0.1);
  EXPECT_EQ(tab.sld_crop->value_text(), "0.10");
  // Setting the ratio to 0.2 moves the integer slider to 20, so the binding works in both
  // directions.
  s.settings().vid_crop_ratio.set(0.2);
  EXPECT_EQ(crop->value(), 20);
  EXPECT_EQ(tab.sld_crop->value_text(), "0.20");

  tab.sld_fps->slider()->setValue(60);
  EXPECT_EQ(s.settings().vid_fps.get(), 60);
  // The fps slider accepts 60 and starts at 1, so a frame rate of 0 cannot be chosen.
  EXPECT_EQ(tab.sld_fps->slider()->minimum(), 1);
}

// The combo shows a translated word while the setting keeps "Original". Index 3 is stored as "720p
// (1280x720)", so the stored value does not depend on the language.
TEST(VideoTabBindings, WidgetsAndVariablesStayBoundAcrossARebuild) {
  Shell s;
  auto* combo = s.child<QComboBox>("vid_resolution");
  EXPECT_EQ(combo->currentText(), "原始尺寸");  // a word, in the window's language
  EXPECT_EQ(s.settings().vid_resolution.get(), "Original");
  combo->setCurrentIndex(3);
  EXPECT_EQ(s.settings().vid_resolution.get(), "720p (1280x720)");
  // Typing into the music field reaches the setting without any separate confirming step in the
  // test.
  QTest::keyClicks(s.child<QLineEdit>("bg_music"), "/m.mp3");
  EXPECT_EQ(s.settings().vid_audio_path.get(), "/m.mp3");
  s.tab().sld_crop->slider()->setValue(12);
  auto* look_ahead = s.child<QCheckBox>("vid_look_ahead");
  EXPECT_EQ(look_ahead->text(), "前瞻平滑");
  EXPECT_FALSE(look_ahead->isChecked());
  look_ahead->click();
  EXPECT_TRUE(s.settings().vid_look_ahead.get());

  // After the rebuild the combo, field, slider and box must show the values set before. Later
  // settings changes must appear in the rebuilt widgets.
  s.app->switch_language("en");
  // The old widgets are gone; setting the variables must reach only the new ones.
  combo = s.child<QComboBox>("vid_resolution");
  EXPECT_EQ(combo->currentText(), "720p (1280x720)");
  QStringList choices;
  for (int i = 0; i < combo->count(); ++i) choices << combo->itemText(i);
  EXPECT_EQ(choices, (QStringList{"Original", "4K (3840x2160)", "1080p (1920x1080)", "720p (1280x720)"}));
  // The resolution combo is not editable, so only the four listed choices can reach the setting.
  EXPECT_FALSE(combo->isEditable());
  EXPECT_EQ(s.child<QLineEdit>("bg_music")->text(), "/m.mp3");
  EXPECT_EQ(s.tab().sld_crop->value_text(), "0.12");
  look_ahead = s.child<QCheckBox>("vid_look_ahead");
  EXPECT_EQ(look_ahead->text(), "Look-ahead smoothing");
  EXPECT_TRUE(look_ahead->isChecked());
  s.settings().vid_look_ahead.set(false);
  EXPECT_FALSE(look_ahead->isChecked());
  // Its hint is the box's tip and description, not a line of its own.
  EXPECT_EQ(look_ahead->toolTip(), "(Centred windows: keeps pans and sunsets)");
  // Assistive technology gets the same hint text through the accessible description.
  EXPECT_EQ(look_ahead->accessibleDescription(), look_ahead->toolTip());
  s.settings().vid_fps.set(12);
  s.settings().vid_save_path.set("/v.mp4");
  EXPECT_EQ(s.tab().sld_fps->value_text(), "12");
  EXPECT_EQ(s.child<QLineEdit>("save_vid")->text(), "/v.mp4");
  // With no job run yet, the bar has its default range of 0 to 100 at 0 and the label shows the
  // waiting text.
  EXPECT_EQ(s.tab().vid_progress->maximum(), 100);
  EXPECT_EQ(s.tab().vid_progress->value(), 0);
  EXPECT_EQ(s.tab().lbl_vid_status->text(), "Waiting to start");
}

// Each capture-time, long-term and fit choice, made on its widget, reaches
// the job's request; untouched, the request is the command line's default.
TEST(VideoTabBindings, TheRequestCarriesEachChoiceMadeOnTheTab) {
  // Select-all followed by typing replaces any default text. The enabled check matters because the
  // dependent fields are greyed out until their switch is on, and a disabled field would ignore
  // the keystrokes.
  const auto type_into = [](QLineEdit* edit, const QString& text) {
    ASSERT_TRUE(edit->isEnabled());
    edit->selectAll();
    QTest::keyClicks(edit, text);
  };
  struct Case {
    const char* name;
    std::function<void(Shell&)> act;
    std::function<void(const SynthesisRequest&)> check;
  };
  // Every case acts on a new Shell and rebuilds the window in English. It then builds the request
  // from the settings and one folder, "/f". So the request reads the settings, which must have
  // kept each choice through the rebuild.
  const Case cases[] = {
      {"nothing touched", [](Shell&) {},
       [](const SynthesisRequest& r) {
         // The default is EXIF only. Index 1 adds file names and index 2 adds file dates, each
         // list extending the one before.
         EXPECT_EQ(r.time_from, std::vector<TimeSource>{TimeSource::exif});
         EXPECT_FALSE(r.order_by_time);
         EXPECT_FALSE(r.recursive);
         EXPECT_EQ(r.per_day, 0);
         // An absent min_brightness means the filter is off. The spin box shows "Off" at 0.
         EXPECT_FALSE(r.min_brightness);
         EXPECT_EQ(r.stamp_format, "");
         EXPECT_FALSE(r.fixed_camera);
         EXPECT_FALSE(r.auto_crop);
         EXPECT_EQ(r.fit, FrameFit::stretch);
       }},
      {"time from names", [](Shell& s) { s.tab().cmb_time_from->setCurrentIndex(1); },
       [](const SynthesisRequest& r) {
         EXPECT_EQ(r.time_from, (std::vector<TimeSource>{TimeSource::exif, TimeSource::name}));
       }},
      {"time from file dates", [](Shell& s) { s.tab().cmb_time_from->setCurrentIndex(2); },
       [](const SynthesisRequest& r) {
         EXPECT_EQ(r.time_from,
                   (std::vector<TimeSource>{TimeSource::exif, TimeSource::name, TimeSource::file}));
       }},
      {"order by time", [](Shell& s) { s.child<QCheckBox>("vid_order_by_time")->click(); },
       [](const SynthesisRequest& r) { EXPECT_TRUE(r.order_by_time); }},
      {"read subfolders", [](Shell& s) { s.child<QCheckBox>("vid_recursive")->click(); },
       [](const SynthesisRequest& r) { EXPECT_TRUE(r.recursive); }},
      {"two a day around 06:30",
       [&](Shell& s) {
         s.tab().spn_per_day->setValue(2);
         type_into(s.tab().ed_around, "06:30");
       },
       [](const SynthesisRequest& r) {
         EXPECT_EQ(r.per_day, 2);
         // "06:30" is parsed as six hours, thirty minutes and zero seconds.
         EXPECT_EQ(r.around, (TimeOfDay{6, 30, 0}));
       }},
      {"darker than 40", [](Shell& s) { s.tab().spn_min_brightness->setValue(40); },
       [](const SynthesisRequest& r) { EXPECT_EQ(r.min_brightness, 40); }},
      {"stamp with the default format", [](Shell& s) { s.child<QCheckBox>("vid_stamp")->click(); },
       [](const SynthesisRequest& r) { EXPECT_EQ(r.stamp_format, "%Y-%m-%d %H:%M"); }},
      {"stamp with a format of its own",
       [&](Shell& s) {
         s.child<QCheckBox>("vid_stamp")->click();
         type_into(s.tab().ed_stamp_format, "%d.%m. %H h");
       },
       [](const SynthesisRequest& r) { EXPECT_EQ(r.stamp_format, "%d.%m. %H h"); }},
      {"a format typed, then the stamp turned off",
       [&](Shell& s) {
         s.child<QCheckBox>("vid_stamp")->click();
         type_into(s.tab().ed_stamp_format, "%H");
         s.child<QCheckBox>("vid_stamp")->click();
       },
       [](const SynthesisRequest& r) { EXPECT_EQ(r.stamp_format, ""); }},
      {"fixed camera with the stabilizer",
       [](Shell& s) {
         s.settings().vid_stabilize.set(true);
         s.child<QCheckBox>("vid_fixed_camera")->click();
       },
       [](const SynthesisRequest& r) {
         EXPECT_TRUE(r.stabilize);
         EXPECT_TRUE(r.fixed_camera);
       }},
      {"fixed camera, then the stabilizer off",
       [](Shell& s) {
         s.settings().vid_stabilize.set(true);
         s.child<QCheckBox>("vid_fixed_camera")->click();
         s.settings().vid_stabilize.set(false);
       },
       [](const SynthesisRequest& r) { EXPECT_FALSE(r.fixed_camera); }},
      {"automatic crop with the stabilizer",
       [](Shell& s) {
         s.settings().vid_stabilize.set(true);
         s.child<QCheckBox>("vid_auto_crop")->click();
       },
       [](const SynthesisRequest& r) { EXPECT_TRUE(r.auto_crop); }},
      {"automatic crop, then the stabilizer off",
       [](Shell& s) {
         s.settings().vid_stabilize.set(true);
         s.child<QCheckBox>("vid_auto_crop")->click();
         s.settings().vid_stabilize.set(false);
       },
       [](const SynthesisRequest& r) { EXPECT_FALSE(r.auto_crop); }},
      {"crop other shapes", [](Shell& s) { s.tab().cmb_fit->setCurrentIndex(1); },
       [](const SynthesisRequest& r) { EXPECT_EQ(r.fit, FrameFit::crop); }},
      {"pad other shapes", [](Shell& s) { s.tab().cmb_fit->setCurrentIndex(2); },
       [](const SynthesisRequest& r) { EXPECT_EQ(r.fit, FrameFit::pad); }},
      // The output, as the command line's options give it.
      {"output untouched", [](Shell&) {},
       [](const SynthesisRequest& r) {
         EXPECT_FALSE(r.length_seconds);
         EXPECT_FALSE(r.speedup);
         EXPECT_EQ(r.codec, VideoCodec::h264);
         EXPECT_EQ(r.encoder, EncoderChoice::cpu);
         EXPECT_EQ(r.music_fit, MusicFit::fade);
         EXPECT_EQ(r.blend, 1);
         EXPECT_FALSE(r.drop_duplicates);
         EXPECT_EQ(r.logo_path, "");
       }},
      {"a length of 1:30",
       [&](Shell& s) {
         s.tab().cmb_length_mode->setCurrentIndex(1);
         type_into(s.tab().ed_length, "1:30");
       },
       [](const SynthesisRequest& r) {
         EXPECT_EQ(r.length_seconds, 90.0);
         EXPECT_FALSE(r.speedup);
       }},
      {"a speed-up of 600x, the length typed before",
       [&](Shell& s) {
         s.tab().cmb_length_mode->setCurrentIndex(1);
         type_into(s.tab().ed_length, "2m");
         s.tab().cmb_length_mode->setCurrentIndex(2);
         type_into(s.tab().ed_speedup, "600x");
       },
       [](const SynthesisRequest& r) {
         EXPECT_FALSE(r.length_seconds);
         EXPECT_EQ(r.speedup, 600.0);
       }},
      {"H.265 on VAAPI, music looped",
       [](Shell& s) {
         s.tab().cmb_codec->setCurrentIndex(1);
         s.tab().cmb_encoder->setCurrentIndex(2);
         s.settings().vid_audio_path.set("/m.wav");
         s.tab().cmb_music_fit->setCurrentIndex(1);
       },
       [](const SynthesisRequest& r) {
         EXPECT_EQ(r.codec, VideoCodec::h265);
         EXPECT_EQ(r.encoder, EncoderChoice::vaapi);
         EXPECT_EQ(r.music_fit, MusicFit::loop);
       }},
      {"AV1 with the encoder chosen automatically, music cut",
       [](Shell& s) {
         s.tab().cmb_codec->setCurrentIndex(2);
         s.tab().cmb_encoder->setCurrentIndex(1);
         s.settings().vid_audio_path.set("/m.wav");
         s.tab().cmb_music_fit->setCurrentIndex(0);
       },
       [](const SynthesisRequest& r) {
         EXPECT_EQ(r.codec, VideoCodec::av1);
         EXPECT_EQ(r.encoder, EncoderChoice::auto_pick);
         EXPECT_EQ(r.music_fit, MusicFit::cut);
       }},
      {"four frames blended, repeats dropped",
       [](Shell& s) {
         s.tab().spn_blend->setValue(4);
         s.child<QCheckBox>("vid_drop_repeats")->click();
       },
       [](const SynthesisRequest& r) {
         EXPECT_EQ(r.blend, 4);
         EXPECT_TRUE(r.drop_duplicates);
       }},
      {"a logo top left at 25 %",
       [&](Shell& s) {
         type_into(s.child<QLineEdit>("logo"), "/logo.png");
         s.tab().cmb_logo_at->setCurrentIndex(3);
         s.tab().spn_logo_size->setValue(25);
       },
       [](const SynthesisRequest& r) {
         EXPECT_EQ(r.logo_path, "/logo.png");
         EXPECT_EQ(r.logo_at, LogoCorner::tl);
         EXPECT_EQ(r.logo_size, 25);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shell s;
    c.act(s);
    s.app->switch_language("en");  // a rebuild keeps every choice
    // The same request builder serves the job, so these checks cover what a job would receive.
    c.check(make_synthesis_request(s.settings(), {"/f"}));
  }
}

// Around, the stamp's format and the fixed camera are greyed out until
// their switch asks for them, also in a rebuilt window; the combo boxes
// keep their choice across a change of language.
TEST(VideoTabBindings, DependentInputsFollowTheirSwitchAndChoicesSurviveALanguageChange) {
  // The switches in order: around, stamp format, fixed camera, automatic crop and the crop slider.
  // per_day enables around, the stamp enables its format, the stabilizer enables both camera
  // boxes, and the automatic crop greys out the crop slider.
  Shell s;
  const auto enabled = [&] {
    return std::vector<bool>{s.tab().ed_around->isEnabled(), s.tab().ed_stamp_format->isEnabled(),
                             s.child<QCheckBox>("vid_fixed_camera")->isEnabled(),
                             s.child<QCheckBox>("vid_auto_crop")->isEnabled(), s.tab().sld_crop->isEnabled()};
  };
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false, true}));
  s.tab().spn_per_day->setValue(1);
  EXPECT_EQ(enabled(), (std::vector<bool>{true, false, false, false, true}));
  s.child<QCheckBox>("vid_stamp")->click();
  s.settings().vid_stabilize.set(true);
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true, true}));
  // The automatic crop replaces the crop set.
  s.child<QCheckBox>("vid_auto_crop")->click();
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true, false}));
  s.tab().cmb_time_from->setCurrentIndex(2);
  s.tab().cmb_fit->setCurrentIndex(2);
  // Choices made before the rebuild (file dates, pad) must be shown in English afterwards, and the
  // enabled pattern must be the same.
  s.app->switch_language("en");
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true, false}));
  EXPECT_EQ(s.child<QCheckBox>("vid_auto_crop")->accessibleName(), "Automatic crop");
  // This click unchecks the automatic crop in the rebuilt window, so once the stabilizer goes off
  // the crop slider is enabled again.
  s.child<QCheckBox>("vid_auto_crop")->click();
  EXPECT_EQ(s.tab().cmb_time_from->currentText(), "EXIF, then file name, then file date");
  EXPECT_EQ(s.tab().cmb_fit->currentText(), "Pad");
  EXPECT_EQ(s.tab().spn_per_day->text(), "1");
  s.settings().vid_per_day.set(0);
  s.settings().vid_stamp.set(false);
  s.settings().vid_stabilize.set(false);
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false, true}));
  // A value of 0 shows the special text of each spin box: "All" for per-day and "Off" for
  // brightness.
  EXPECT_EQ(s.tab().spn_per_day->text(), "All");
  EXPECT_EQ(s.tab().spn_min_brightness->text(), "Off");
  // The fit setting holds "crop" and the combo shows its English label "Crop".
  s.settings().vid_fit.set("crop");
  EXPECT_EQ(s.tab().cmb_fit->currentText(), "Crop");
}

// Writes `name` into `folder` with bytes that no decoder takes.
QString broken_image(const test::TempDir& folder, const char* name) {
  // The return value of open is not checked. The same helper makes a fake .mp3 for the drop test,
  // where only the path matters.
  const QString path = qs(folder / name);
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write("not an image");
  return path;
}

// A job over one image that can't be decoded ends at once; its restoration
// of the button stays queued until the test lets the event loop run, which
// holds the button in a known state across the rebuilds.
TEST(VideoTabButton, StatesSurviveRebuildsWhileRunningAndWhileStopping) {
  Shell s;
  test::TempDir dir;
  // A single undecodable image ends the job at once. Its result then waits for the event loop,
  // which only wait_for lets run.
  broken_image(dir, "a.jpg");
  s.add_folder(qs(dir.path()));
  s.settings().vid_save_path.set(u8(qs(dir / "out.mp4")));
  s.tab().toggle_video();
  EXPECT_TRUE(s.dialogs.shown.empty());
  EXPECT_TRUE(button_is(s, "btn_stop_vid", true));

  s.app->switch_language("en");
  EXPECT_TRUE(button_is(s, "btn_stop_vid", true));
  // The rebuilt label still shows the waiting text because nothing the job posted has been
  // processed yet.
  EXPECT_EQ(s.tab().lbl_vid_status->text(), "Waiting to start");
  EXPECT_EQ(s.folder_rows(), QStringList{qs(dir.path())});
  EXPECT_EQ(s.settings().vid_save_path.get(), u8(qs(dir / "out.mp4")));

  // The first click while running asks for a stop. is_vid_running is cleared at once, and the
  // button turns into a disabled "stopping" until the job's result arrives.
  s.tab().btn_vid_toggle->click();
  EXPECT_FALSE(s.video().is_vid_running);
  EXPECT_TRUE(button_is(s, "btn_stopping", false));
  s.tab().toggle_video();  // a second press asks nothing more
  EXPECT_TRUE(button_is(s, "btn_stopping", false));

  s.app->switch_language("zh");
  EXPECT_TRUE(button_is(s, "btn_stopping", false));

  ASSERT_TRUE(Shell::wait_for([&] { return button_is(s, "btn_start_vid", true); }));
  // Stop was asked twice (a click, then toggle_video), yet exactly one log line is expected.
  EXPECT_EQ(s.log_lines().filter("Requesting stop...").size(), 1) << "logged in the language of its moment";
  // This passes with no box at all as well. If a box is shown, it must be an error.
  for (const auto& box : s.dialogs.shown) EXPECT_EQ(box.kind, "error") << "a job without frames is not done";
}

// 60 images: ten shot at night and dropped by the time window, one that
// can't be decoded. The job's last status post was for image 55; its end
// puts bar and label where it really ended, and the box and log give the
// figures.
TEST(VideoTabJob, ARealJobEndsAt60Of60WithTheFramesWrittenAndItsFigures) {
  // Ten images (10 to 19) get a capture time of 03:00, which lies outside the default keep window
  // once filter_enable is on. img_045 is overwritten with text, so 60 - 10 - 1 = 49 frames remain.
  test::TempDir dir;
  const QString images = qs(dir / "frames");
  ASSERT_TRUE(QDir().mkpath(images));
  write_images(images, 60);
  for (int i = 10; i < 20; ++i)
    qc::test::set_capture_time(u8(QString("%1/img_%2.jpg").arg(images).arg(i, 3, 10, QChar('0'))),
                               "2024:05:01 03:00:00");
  QFile broken(images + "/img_045.jpg");
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
  broken.write("not an image");
  broken.close();

  Shell s;
  s.settings().filter_enable.set(true);
  s.add_folder(images);
  // The save path comes through the save dialog, like a user's choice, so the dialog's path
  // handling is part of this run.
  s.dialogs.file_answers.push_back(qs(dir / "out.mp4"));
  s.tab().select_vid_save();
  s.tab().btn_vid_toggle->click();
  EXPECT_TRUE(button_is(s, "btn_stop_vid", true));

  // Both conditions are needed: the button comes back with the result, and the box is the result's
  // own message. On timeout the whole log is printed.
  ASSERT_TRUE(Shell::wait_for([&] {
    return !s.dialogs.shown.empty() && button_is(s, "btn_start_vid", true);
  })) << s.log_lines().join('\n').toStdString();
  ASSERT_EQ(s.dialogs.shown.size(), 1u);
  EXPECT_EQ(s.dialogs.shown[0].kind, "information");
  EXPECT_EQ(s.dialogs.shown[0].title, qT("dl_complete_title"));
  // 49 frames at 30 fps is 1.633 s, shown with one decimal as 1.6.
  const QString figures = "有效帧数: 49 | 时间窗口剔除: 10 | 失败: 1 | 时长: 1.6 秒";  // 49 frames at 30 fps
  EXPECT_EQ(s.dialogs.shown[0].message, qs(Tf("op_done_msg", 49)) + "\n" + figures);
  EXPECT_EQ(s.log_lines().filter("] " + figures).size(), 1) << s.log_lines().join('\n').toStdString();
  EXPECT_GT(QFileInfo(qs(dir / "out.mp4")).size(), 0);
  // The bar counts every image, taken and dropped alike, so it ends at 60 of 60 even though only
  // 49 frames were written. The rate label is hidden once nothing is left to estimate.
  EXPECT_EQ(s.tab().vid_progress->maximum(), 60);
  EXPECT_EQ(s.tab().vid_progress->value(), 60);
  EXPECT_EQ(s.tab().lbl_vid_status->text(), "进度: 60/60 (有效: 49)");
  EXPECT_TRUE(s.tab().lbl_vid_rate->isHidden());
  s.app->switch_language("en");
  EXPECT_EQ(s.tab().vid_progress->value(), 60);
  EXPECT_EQ(s.tab().lbl_vid_status->text(), "Progress: 60/60 (Valid: 49)") << "the end survives a rebuild";
}

// A job slow enough to watch (small images scaled up to 4K): the rate label
// appears and counts down; a language switch while running and another
// while stopping keep bar, label, rate and button in agreement with the
// job; at the end the label gives where the stopped job really ended.
TEST(VideoTabJob, ProgressRateAndStateStayConsistentAcrossSwitchesWhileRunningAndStopping) {
  // 400 small images scaled to 4K keep the job busy long enough to read the rate, switch language
  // and stop it midway.
  test::TempDir dir;
  const QString images = qs(dir / "frames");
  ASSERT_TRUE(QDir().mkpath(images));
  constexpr int kImages = 400;
  write_images(images, kImages);

  Shell s;
  s.add_folder(images);
  s.settings().vid_save_path.set(dir / "slow.mp4");
  s.settings().vid_resolution.set("4K (3840x2160)");
  s.tab().toggle_video();
  EXPECT_TRUE(s.tab().lbl_vid_rate->isHidden()) << "nothing to estimate yet";

  // Time left as M:SS, or H:MM:SS on a machine slow enough to need it.
  const QRegularExpression rate_zh(R"(^([\d.]+) 张/秒 \| 剩余 (?:(\d+):)?(\d+):(\d\d)$)");
  std::vector<int> seconds_left;
  const bool counted_down = Shell::wait_for(
      [&] {
        // A failed match is recorded and ends the wait at once instead of spinning until the
        // timeout.
        if (s.tab().lbl_vid_rate->isHidden()) return false;
        const auto m = rate_zh.match(s.tab().lbl_vid_rate->text());
        EXPECT_TRUE(m.hasMatch()) << s.tab().lbl_vid_rate->text().toStdString();
        if (!m.hasMatch()) return true;
        EXPECT_GT(m.captured(1).toDouble(), 0.0);
        const int left = (m.captured(2).toInt() * 60 + m.captured(3).toInt()) * 60 + m.captured(4).toInt();
        // Only changes are recorded, so the wait ends once two different readings exist and the
        // latest is below the first: the time left has counted down.
        if (seconds_left.empty() || seconds_left.back() != left) seconds_left.push_back(left);
        return seconds_left.size() >= 2 && seconds_left.back() < seconds_left.front();
      },
      60000);
  ASSERT_TRUE(counted_down) << "time left seen: " << ::testing::PrintToString(seconds_left);
  // The stop part of the test needs a job still in progress. If the job finished while the
  // countdown was being watched, the test stops here.
  ASSERT_TRUE(s.app->synthesis_job().running()) << "the job must still run for the rest of the test";

  // The bar and the label show the same image, before and after a switch.
  const QRegularExpression status_zh(R"(^进度: (\d+)/(\d+) \(有效: (\d+)\)$)");
  const auto before = status_zh.match(s.tab().lbl_vid_status->text());
  ASSERT_TRUE(before.hasMatch()) << s.tab().lbl_vid_status->text().toStdString();
  const int current = before.captured(1).toInt();
  EXPECT_EQ(before.captured(2).toInt(), kImages);
  EXPECT_EQ(s.tab().vid_progress->maximum(), kImages);
  EXPECT_EQ(s.tab().vid_progress->value(), current);
  s.app->switch_language("en");
  EXPECT_TRUE(button_is(s, "btn_stop_vid", true));
  EXPECT_EQ(s.tab().vid_progress->maximum(), kImages);
  EXPECT_EQ(s.tab().vid_progress->value(), current);
  // The English label is built from the same three figures with the vid_status text, so the
  // rebuild regenerates the label rather than copying the old one.
  EXPECT_EQ(s.tab().lbl_vid_status->text(),
            qs(Tf("vid_status", current, kImages, before.captured(3).toInt())));
  EXPECT_FALSE(s.tab().lbl_vid_rate->isHidden());
  EXPECT_TRUE(s.tab().lbl_vid_rate->text().contains(" images/s | "))
      << s.tab().lbl_vid_rate->text().toStdString();

  // A second toggle while running is a stop request. The rate label hides because a stopping job
  // has no time left to give.
  s.tab().toggle_video();
  EXPECT_TRUE(s.tab().lbl_vid_rate->isHidden()) << "no time left for a job that is stopping";
  const QString stopping_label = s.tab().lbl_vid_status->text();
  const int stopping_value = s.tab().vid_progress->value();
  s.app->switch_language("zh");
  EXPECT_TRUE(button_is(s, "btn_stopping", false));
  EXPECT_TRUE(s.tab().lbl_vid_rate->isHidden());
  // The rebuild while stopping must not reset the label to the waiting text, and the bar must keep
  // the value it had when the stop was asked.
  EXPECT_NE(s.tab().lbl_vid_status->text(), qT("vid_waiting"));
  EXPECT_EQ(s.tab().vid_progress->maximum(), kImages);
  EXPECT_EQ(s.tab().vid_progress->value(), stopping_value) << stopping_label.toStdString();

  ASSERT_TRUE(Shell::wait_for([&] { return button_is(s, "btn_start_vid", true); }, 60000));
  const auto after = status_zh.match(s.tab().lbl_vid_status->text());
  ASSERT_TRUE(after.hasMatch()) << s.tab().lbl_vid_status->text().toStdString();
  const int reached = after.captured(1).toInt();
  // The job stopped after the point seen and before the last image. Every image was decodable and
  // no window was set, so valid equals reached.
  EXPECT_GT(reached, current);
  EXPECT_LT(reached, kImages);
  EXPECT_EQ(after.captured(3).toInt(), reached) << "every image reached was written";
  EXPECT_EQ(s.tab().vid_progress->value(), reached);
  ASSERT_EQ(s.dialogs.shown.size(), 1u);
  // The result ends with reached frames, zero dropped, zero failed, and a length of reached / 30
  // with one decimal; 123 frames, for example, give 4.1.
  EXPECT_TRUE(s.dialogs.shown[0].message.endsWith(
      qs(Tf("vid_result", reached, 0, 0, format_one_decimal(reached / 30.0)))))
      << s.dialogs.shown[0].message.toStdString();
  EXPECT_TRUE(s.tab().lbl_vid_rate->isHidden());
}

// The job fails as a whole when its first image can't be opened. Its error
// box, posted with its result, is titled in the language of the moment it
// is shown.
TEST(VideoTabJob, AFailedJobShowsItsReasonInAnErrorBoxOfTheLanguageOfTheMoment) {
  test::TempDir dir;
  QFile bad(qs(dir / "a.jpg"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("no image at all");
  bad.close();

  Shell s;
  s.add_folder(qs(dir.path()));
  s.settings().vid_save_path.set(dir / "out.mp4");
  s.tab().toggle_video();
  // The result stays queued while the event loop does not run.
  QDeadlineTimer deadline(30000);
  while (s.app->synthesis_job().alive() && !deadline.hasExpired()) QThread::msleep(5);
  ASSERT_FALSE(s.app->synthesis_job().alive());
  EXPECT_TRUE(s.dialogs.shown.empty());
  // The box is shown after this switch, so its title is English. The log line carries the Chinese
  // prefix, so the two follow different languages.
  s.app->switch_language("en");

  ASSERT_TRUE(Shell::wait_for([&] { return button_is(s, "btn_start_vid", true); }));
  ASSERT_EQ(s.dialogs.shown.size(), 1u);
  EXPECT_EQ(s.dialogs.shown[0].kind, "error");
  EXPECT_EQ(s.dialogs.shown[0].title, "Error");
  // The exec_err text with its "{}" placeholder removed is the Chinese prefix. The log line must
  // end with that prefix plus the box's message.
  const QString zh_prefix = qs(T_in("zh", "exec_err")).remove("{}");
  const QStringList failures = s.log_lines().filter(zh_prefix);
  ASSERT_EQ(failures.size(), 1) << s.log_lines().join('\n').toStdString();
  EXPECT_FALSE(s.dialogs.shown[0].message.isEmpty());
  EXPECT_TRUE(failures[0].endsWith(zh_prefix + s.dialogs.shown[0].message)) << failures[0].toStdString();
}

TEST(VideoTabJob, AStopDuringARealJobIsReportedAndTheRebuiltButtonWaitsForTheEnd) {
  test::TempDir dir;
  // 40 images, and a stop asked right after the start, so the job usually ends before writing a
  // frame; both endings are accepted below.
  write_images(qs(dir.path()), 40);

  Shell s;
  s.add_folder(qs(dir.path()));
  s.settings().vid_save_path.set(dir / "stopped.mp4");
  s.tab().toggle_video();
  // Asked before the worker can have opened FFmpeg and reached its first image.
  s.tab().toggle_video();
  s.app->switch_language("en");
  EXPECT_TRUE(button_is(s, "btn_stopping", false));

  ASSERT_TRUE(Shell::wait_for([&] {
    return !s.dialogs.shown.empty() && button_is(s, "btn_start_vid", true);
  })) << s.log_lines().join('\n').toStdString();
  const QStringList lines = s.log_lines();
  // Gives the index of the first log line containing the text, or -1. The order checks then
  // compare these indexes.
  const auto index_of = [&](const QString& text) {
    for (int i = 0; i < lines.size(); ++i)
      if (lines[i].contains(text)) return i;
    return -1;
  };
  // The stop request is looked up in Chinese because it was logged before the switch. The
  // user-stop line uses the current language.
  const int stop_request = index_of(qs(T_in("zh", "req_stop_vid")));
  const int user_stop = index_of(qs(T("user_stop")));
  // Stopped before its first image, as a rule: nothing to save, and the
  // job says so instead of reporting a video.
  const int nothing_saved = index_of("No frame was written");
  // If the job wrote nothing, its end is the "No frame was written" line; otherwise it is the
  // usual done line. Either way the stop request, the user stop and the end must appear in that
  // order.
  const int end = nothing_saved >= 0 ? nothing_saved : index_of("Operation done!");
  ASSERT_GE(stop_request, 0) << lines.join('\n').toStdString();
  EXPECT_LT(stop_request, user_stop);
  EXPECT_LT(user_stop, end);
  ASSERT_EQ(s.dialogs.shown.size(), 1u);
  // Whichever way it ended, the box must not report a complete video of all 40 images.
  EXPECT_NE(s.dialogs.shown[0].message, qs(Tf("op_done_msg", 40)));
  if (nothing_saved >= 0) {
    EXPECT_EQ(s.dialogs.shown[0].title, "Error");
    // When nothing was saved, the box is an error and no output file is left behind.
    EXPECT_FALSE(QFileInfo::exists(qs(dir / "stopped.mp4")));
  }
}

// Frames of noise that take FFmpeg a while: a job on them is surely under
// way for some time.
void noise_images(const QString& folder, int count) {
  ASSERT_TRUE(QDir().mkpath(folder));
  for (int i = 0; i < count; ++i) {
    cv::Mat noise(240, 320, CV_8UC3);
    // Each pixel is random, so every image differs from the others and encodes slowly.
    cv::randu(noise, 0, 255);
    ASSERT_TRUE(cv::imwrite(u8(QString("%1/%2.jpg").arg(folder).arg(i, 3, 10, QChar('0'))), noise));
  }
}

// Closing the window mid-job asks first, and "Keep working" keeps it; a
// stop then says the video is partial and that the music was not merged,
// in the box and the log; Play says why it can't play, with the path.
TEST(VideoTabJob, AStoppedJobSaysItsVideoIsPartialAndTheMusicWasNotMerged) {
  test::TempDir dir;
  const QString images = qs(dir / "frames");
  noise_images(images, 200);
  const QString music = qs(dir / "music.wav");
  // The second argument is the tone's length in seconds, as the summary test's "Music 3.0 s" shows
  // for a value of 3.
  ASSERT_TRUE(test::make_tone(u8(music), 30));

  Shell s;
  s.app->switch_language("en");
  s.add_folder(images);
  s.settings().vid_save_path.set(dir / "part.mp4");
  s.settings().vid_audio_path.set(u8(music));
  s.tab().btn_vid_toggle->click();
  // Waiting for at least 10 images makes sure frames exist before the close is tried.
  ASSERT_TRUE(Shell::wait_for([&] { return s.tab().vid_progress->value() >= 10; }))
      << s.log_lines().join('\n').toStdString();
  s.dialogs.shown.clear();
  // The answer No means "Keep working". The dialog is of the kind whose Enter key answers No. The
  // window stays visible and the job keeps running.
  s.dialogs.yes_no_answers = {false};
  s.root.close();
  ASSERT_EQ(s.dialogs.shown.size(), 1u);
  EXPECT_EQ(s.dialogs.shown[0].kind, "yes_no, enter no");
  EXPECT_TRUE(QRegularExpression("^A time-lapse is being made \\(\\d+ frames written so far\\)\\.\\nClosing "
                                 "stops it: the frames so far are kept as a partial video, without music\\.$")
                  .match(s.dialogs.shown[0].message)
                  .hasMatch())
      << s.dialogs.shown[0].message.toStdString();
  EXPECT_TRUE(s.root.isVisible());
  EXPECT_TRUE(s.video().is_vid_running.load());

  s.dialogs.shown.clear();
  // The stop button then ends the job. The box reports a partial video, says the music was not
  // merged, and gives the frame count, which ffprobe must confirm in the file.
  s.tab().btn_vid_toggle->click();
  ASSERT_TRUE(Shell::wait_for([&] { return button_is(s, "btn_start_vid", true); }));
  ASSERT_EQ(s.dialogs.shown.size(), 1u);
  const auto& box = s.dialogs.shown[0];
  EXPECT_EQ(box.kind, "information");
  EXPECT_EQ(box.title, "Stopped");
  const auto said = QRegularExpression(
                        "^Stopped: (\\d+) frames written \\(up to image \\d+ of 200\\); the video "
                        "is partial\\.\\nThe music was not merged because of the stop\\.\\n")
                        .match(box.message);
  ASSERT_TRUE(said.hasMatch()) << box.message.toStdString();
  EXPECT_FALSE(box.message.contains("Operation Done"));
  EXPECT_TRUE(s.log_lines().join('\n').contains("The music was not merged because of the stop."));
  const auto frames = test::probe(dir / "part.mp4", "v", "stream=nb_read_frames", true);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(qs(frames[0]), said.captured(1));

  // desktop_opens = false makes the desktop fail to open the file. Play must then show the native
  // path and copy it through the dialogs.
  s.dialogs.desktop_opens = false;
  s.tab().btn_play->click();
  ASSERT_EQ(s.dialogs.shown.size(), 2u);
  const QString video = QDir::toNativeSeparators(qs(dir / "part.mp4"));
  EXPECT_EQ(s.dialogs.shown[1].message, "No program could play the video.\nVideo: " + video);
  EXPECT_EQ(s.dialogs.copied_path, video);
  // Tests expect Chinese at the start (the combo test reads a Chinese label), so the language is
  // set back after using English.
  set_current_lang("zh");
}

// A stopped render keeps its finished parts and says so; Start then asks
// whether to continue it: Cancel starts nothing, Continue encodes only the
// frames after the kept parts and ends with the whole video.
TEST(VideoTabJob, AStoppedRenderIsContinuedWhenTheUserSaysSo) {
  test::TempDir dir;
  const QString images = qs(dir / "frames");
  constexpr int kImages = 120;
  noise_images(images, kImages);
  ::setenv("QC_SEGMENT_FRAMES", "10", 1);
  Shell s;
  s.app->switch_language("en");
  s.add_folder(images);
  s.settings().vid_save_path.set(dir / "render.mp4");
  // The parts are kept in a hidden folder named after the output, next to it. It must be gone once
  // the render completes.
  const std::string parts = dir / ".render.mp4.parts";
  s.tab().btn_vid_toggle->click();
  ASSERT_TRUE(Shell::wait_for([&] { return s.tab().vid_progress->value() >= 30; }))
      << s.log_lines().join('\n').toStdString();
  s.tab().btn_vid_toggle->click();
  ASSERT_TRUE(Shell::wait_for([&] { return button_is(s, "btn_start_vid", true); }, 60000));
  ASSERT_FALSE(s.dialogs.shown.empty());
  const auto kept =
      QRegularExpression("\n(\\d+) frames are kept in " + QRegularExpression::escape(qs(parts)) +
                         ": start the same render again with --resume")
          .match(s.dialogs.shown.back().message);
  ASSERT_TRUE(kept.hasMatch()) << s.dialogs.shown.back().message.toStdString();
  // The stop came after at least 30 images, yet at least 20 kept frames are expected, so one
  // unfinished segment may be lost.
  const int done = kept.captured(1).toInt();
  EXPECT_GE(done, 20);
  EXPECT_EQ(done % 10, 0);

  const QString question = "A partial render of this video was found.\n[Continue the partial render (" +
                           QString::number(done) + " of 120 frames)|Start over|Cancel]";
  s.dialogs.shown.clear();
  s.dialogs.yes_no_answers = {true, true};  // the stopped video is replaced
  // Answer 2 is Cancel in [Continue|Start over|Cancel]: the question is asked, but the button
  // stays at Start and no job runs.
  s.dialogs.three_answers = {2};
  s.tab().btn_vid_toggle->click();
  ASSERT_FALSE(s.dialogs.shown.empty());
  EXPECT_EQ(s.dialogs.shown.back().kind, "three");
  EXPECT_EQ(s.dialogs.shown.back().message, question);
  EXPECT_TRUE(button_is(s, "btn_start_vid", true));
  EXPECT_FALSE(s.video().is_vid_running.load());

  // Answer 0 continues. The two queued Yes answers are still there for any replace question this
  // start asks.
  s.dialogs.three_answers = {0};
  s.tab().btn_vid_toggle->click();
  ASSERT_TRUE(Shell::wait_for([&] { return button_is(s, "btn_start_vid", true); }, 120000));
  ::unsetenv("QC_SEGMENT_FRAMES");
  const QString log = s.log_lines().join('\n');
  // For example, 30 kept frames log "Resuming after segment 3 (30 frames done)". The finished
  // video must then decode to all 120 frames.
  EXPECT_TRUE(log.contains(QString("Resuming after segment %1 (%2 frames done)").arg(done / 10).arg(done)))
      << log.toStdString();
  EXPECT_EQ(test::decoded_frame_count(dir / "render.mp4"), kImages);
  EXPECT_FALSE(std::filesystem::exists(parts));
  set_current_lang("zh");
}

TEST(VideoTabJob, ClosingTheWindowStopsTheJobAndWaitsForItsPlayableVideo) {
  test::TempDir dir;
  const QString images = qs(dir / "frames");
  constexpr int kImages = 200;
  noise_images(images, kImages);
  const QString music = qs(dir / "music.wav");
  ASSERT_TRUE(test::make_tone(u8(music), 30));

  Shell s;
  s.add_folder(images);
  s.settings().vid_save_path.set(dir / "closed.mp4");
  s.settings().vid_audio_path.set(u8(music));
  s.tab().btn_vid_toggle->click();
  ASSERT_TRUE(Shell::wait_for([&] { return s.tab().vid_progress->value() >= 10; }))
      << s.log_lines().join('\n').toStdString();
  s.dialogs.shown.clear();
  // Yes stops the job and closes the window, which then becomes hidden.
  s.dialogs.yes_no_answers = {true};  // stop and keep the frames so far
  s.root.close();
  ASSERT_EQ(s.dialogs.shown.size(), 1u);
  EXPECT_FALSE(s.root.isVisible());
  s.dialogs.shown.clear();

  // close_down waits up to 60 s for the job. Afterwards the worker must no longer be active.
  s.app->close_down(std::chrono::seconds(60));

  EXPECT_FALSE(s.video().vid_worker_active.load());
  // Stopped as the stop button does: the frames so far, without the merge.
  const std::string out = dir / "closed.mp4";
  // Between 10 and 199 frames are written, and the file has no audio stream, as after a stop
  // through the button.
  const auto frames = test::probe(out, "v", "stream=nb_read_frames", true);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_GE(std::stoi(frames[0]), 10);
  EXPECT_LT(std::stoi(frames[0]), kImages);
  EXPECT_TRUE(test::probe(out, "a", "stream=codec_name").empty());
  // Only files are listed (the frames folder is a directory), so nothing but the video and the
  // music may be left.
  EXPECT_EQ(QDir(qs(dir.path())).entryList(QDir::Files), (QStringList{"closed.mp4", "music.wav"}));
  // Events posted by the job after the close run here and must show no box.
  QApplication::processEvents();
  EXPECT_TRUE(s.dialogs.shown.empty()) << "posts after the window closed are dropped";
}

// Every input error is refused before any work, in English here, with the
// field and the text named and the focus put on the field; nothing starts.
TEST(VideoTabChecks, InputErrorsAreRefusedBeforeAnyWorkWithTheFocusOnTheField) {
  test::TempDir images;
  broken_image(images, "a.jpg");
  test::TempDir empty;
  test::TempDir out;
  struct Case {
    const char* name;
    std::string folder, save_path, start, end;
    const char* focus;
    QString message;
    // By default no setting is changed beyond the folder, save path and time window set in the
    // loop.
    std::function<void(Settings&)> more = [](Settings&) {};
  };
  const std::string good_save = out / "v.mp4";
  // Every case has one fault. The error names the field and quotes the text, and focus goes to the
  // field named by focus.
  const Case cases[] = {
      {"end past midnight", images.path(), good_save, "08:00", "25:00", "filter_end",
       "Keep Time (end): \"25:00\" is not a time of day; use HH:MM (00:00 to 23:59)."},
      {"start not a time", images.path(), good_save, "8h", "18:00", "filter_start",
       "Keep Time (start): \"8h\" is not a time of day; use HH:MM (00:00 to 23:59)."},
      {"output not an MP4", images.path(), out / "v.mov", "08:00", "18:00", "save_vid",
       "The H.264 video is written as MP4: its name must end in .mp4: " + qs(out / "v.mov")},
      {"ProRes output not a MOV", images.path(), out / "v.mkv", "08:00", "18:00", "save_vid",
       "The ProRes 422 HQ video is written as MOV: its name must end in .mov: " + qs(out / "v.mkv"),
       [](Settings& st) { st.vid_codec.set("prores"); }},
      {"length not a length", images.path(), good_save, "08:00", "18:00", "length_field",
       "Video length: \"1:3x\" is not a length such as 30s, 2m or 1:30 (0.1 s to 24 h)",
       [](Settings& st) {
         st.vid_length_mode.set("length");
         st.vid_length.set("1:3x");
       }},
      {"length too long", images.path(), good_save, "08:00", "18:00", "length_field",
       "Video length: \"25h\" is not a length such as 30s, 2m or 1:30 (0.1 s to 24 h)",
       [](Settings& st) {
         st.vid_length_mode.set("length");
         st.vid_length.set("25h");
       }},
      {"speed-up below 1", images.path(), good_save, "08:00", "18:00", "speedup_field",
       "Speed-up: \"0.5\" is not a speed-up from 1 to 10000000",
       [](Settings& st) {
         st.vid_length_mode.set("speedup");
         st.vid_speedup.set("0.5");
       }},
      {"logo not there", images.path(), good_save, "08:00", "18:00", "logo",
       "Logo: no such file: " + qs(out / "logo.png"),
       [&out](Settings& st) { st.vid_logo_path.set(out / "logo.png"); }},
      {"output a folder", images.path(), out.path() + "/", "08:00", "18:00", "save_vid",
       "The video path is not a file name: " + qs(out.path() + "/")},
      // Refused before any question about replacing it.
      {"output is the music", images.path(), out / "song.mp4", "08:00", "18:00", "save_vid",
       "The video path is the music file: " + qs(out / "song.mp4"),
       [&out](Settings& st) {
         QFile f(qs(out / "song.mp4"));
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write("music");
         st.vid_audio_path.set(out / "song.mp4");
       }},
      {"no images", empty.path(), good_save, "08:00", "18:00", "lst_folders",
       "No images (JPG/PNG) found in:\n" + qs(empty.path())},
      {"around not a time", images.path(), good_save, "08:00", "18:00", "vid_around",
       "Around: \"12h\" is not a time of day; use HH:MM (00:00 to 23:59).",
       [](Settings& st) {
         st.vid_per_day.set(1);
         st.vid_around.set("12h");
       }},
      {"stamp format without a field", images.path(), good_save, "08:00", "18:00", "vid_stamp_format",
       "Stamp format: \"today\" is not a time format; use strftime fields such as %Y-%m-%d %H:%M.",
       [](Settings& st) {
         st.vid_stamp.set(true);
         st.vid_stamp_format.set("today");
       }},
      // Fields that are switched off are not read: the next check speaks.
      {"unused around, format, length and speed-up", images.path(), out / "v.mov", "08:00", "18:00",
       "save_vid", "The H.264 video is written as MP4: its name must end in .mp4: " + qs(out / "v.mov"),
       [](Settings& st) {
         st.vid_around.set("noon");
         st.vid_stamp_format.set("%Q");
         st.vid_length.set("long");
         st.vid_speedup.set("fast");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shell s;
    s.app->switch_language("en");
    s.add_folder(qs(c.folder));
    s.settings().vid_save_path.set(c.save_path);
    // The window check is enabled with the case's start and end. Valid cases use 08:00 to 18:00,
    // so only the cases aimed at the window fail on it.
    s.settings().filter_enable.set(true);
    s.settings().filter_start.set(c.start);
    s.settings().filter_end.set(c.end);
    c.more(s.settings());
    s.tab().btn_vid_toggle->click();
    ASSERT_EQ(s.dialogs.shown.size(), 1u);
    EXPECT_EQ(s.dialogs.shown[0].kind, "error");
    EXPECT_EQ(s.dialogs.shown[0].message, c.message);
    ASSERT_NE(s.root.focusWidget(), nullptr);
    EXPECT_EQ(s.root.focusWidget()->objectName(), c.focus);
    // No job may exist after a refusal, and the button stays at an enabled Start.
    EXPECT_FALSE(s.app->synthesis_job().alive());
    EXPECT_TRUE(button_is(s, "btn_start_vid", true));
  }
}

// A name without an ending gets .mp4 (never a file called "day"); a missing
// folder for the video is offered, as the download tab offers its own.
TEST(VideoTabChecks, TheOutputGetsItsEndingAndAMissingFolderIsOffered) {
  test::TempDir dir;
  broken_image(dir, "a.jpg");
  Shell s;
  s.app->switch_language("en");
  s.add_folder(qs(dir.path()));
  s.settings().vid_save_path.set(dir / "day");
  s.tab().btn_vid_toggle->click();
  // A name without an ending is rewritten to day.mp4 in the setting and in the field. The wait
  // then lets the job end on its broken image.
  EXPECT_EQ(s.settings().vid_save_path.get(), dir / "day.mp4");
  EXPECT_EQ(s.tab().ed_save_path->text(), qs(dir / "day.mp4"));
  ASSERT_TRUE(Shell::wait_for([&] { return button_is(s, "btn_start_vid", true); }));
  EXPECT_FALSE(QFileInfo::exists(qs(dir / "day")));

  const QString folder = qs(dir / "new/videos");
  s.settings().vid_save_path.set(dir / "new/videos/v.mp4");
  s.dialogs.shown.clear();
  // No answers the folder question: nothing is created, no job runs, and focus goes to the save
  // field.
  s.dialogs.yes_no_answers = {false};
  s.tab().btn_vid_toggle->click();
  ASSERT_EQ(s.dialogs.shown.size(), 1u);
  EXPECT_EQ(s.dialogs.shown[0].kind, "yes_no");
  EXPECT_EQ(s.dialogs.shown[0].message,
            "The folder for the video does not exist:\n" + folder + "\nCreate it?");
  EXPECT_FALSE(QDir(folder).exists());
  EXPECT_FALSE(s.app->synthesis_job().alive());
  EXPECT_EQ(s.root.focusWidget()->objectName(), "save_vid");
  // Yes creates the folder and the job starts at once.
  s.dialogs.yes_no_answers = {true};
  s.tab().btn_vid_toggle->click();
  EXPECT_TRUE(QDir(folder).exists());
  EXPECT_TRUE(button_is(s, "btn_stop_vid", true));
  ASSERT_TRUE(Shell::wait_for([&] { return button_is(s, "btn_start_vid", true); }));
}

// The output's name follows the codec: day.mp4 becomes day.mov with ProRes
// and back, another name is left for the check at Start, and a bare name
// gets the codec's ending there.
TEST(VideoTabChecks, TheOutputNameFollowsTheCodec) {
  test::TempDir dir;
  broken_image(dir, "a.jpg");
  Shell s;
  s.app->switch_language("en");
  s.settings().vid_save_path.set(dir / "day.mp4");
  // Index 3 is ProRes, which writes MOV, so day.mp4 becomes day.mov. Index 1 writes MP4, so it
  // changes back.
  s.tab().cmb_codec->setCurrentIndex(3);
  EXPECT_EQ(s.tab().ed_save_path->text(), qs(dir / "day.mov"));
  s.tab().cmb_codec->setCurrentIndex(1);
  EXPECT_EQ(s.settings().vid_save_path.get(), dir / "day.mp4");
  // An ending that is neither of the codec's endings is left for the check at Start to refuse.
  s.settings().vid_save_path.set(dir / "day.mkv");
  s.tab().cmb_codec->setCurrentIndex(3);
  EXPECT_EQ(s.settings().vid_save_path.get(), dir / "day.mkv");

  s.add_folder(qs(dir.path()));
  s.settings().vid_save_path.set(dir / "day");
  s.tab().btn_vid_toggle->click();
  // A bare name gets the ending of the current codec, .mov here, at Start.
  EXPECT_EQ(s.settings().vid_save_path.get(), dir / "day.mov");
  ASSERT_TRUE(Shell::wait_for([&] { return button_is(s, "btn_start_vid", true); }));
}

// Each new input of the output is named by its label for assistive
// technology, is reached by Tab and keeps its width in both languages.
TEST(VideoTabBindings, OutputInputsAreNamedAndKeepTheirSizeInBothLanguages) {
  Shell s;
  const char* names[] = {"vid_length_mode", "length_field", "speedup_field",    "vid_codec", "vid_encoder",
                         "vid_music_fit",   "vid_blend",    "vid_drop_repeats", "logo",      "vid_logo_at",
                         "vid_logo_size"};
  for (const char* lang : {"zh", "en"}) {
    s.app->switch_language(lang);
    // The video tab is shown and the window given a size so that widths and size hints come from a
    // real layout. processEvents applies it.
    s.app->notebook->setCurrentWidget(s.app->tab_video);
    s.root.resize(700, 900);
    s.root.show();
    QApplication::processEvents();
    for (const char* object : names) {
      SCOPED_TRACE(std::string(lang) + " " + object);
      auto* w = s.app->tab_video->findChild<QWidget*>(object);
      ASSERT_NE(w, nullptr);
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
      ASSERT_NE(face, nullptr);
      const QString name = face->text(QAccessible::Name);
      EXPECT_FALSE(name.isEmpty());
      // Each input must accept focus by Tab.
      EXPECT_NE(w->focusPolicy() & Qt::TabFocus, 0);
      // Named by the label, not by the value shown (Qt on Linux reads the
      // value as the name; the label is the accessible name it relates).
      if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // The combo's accessible name must be its label, not the value it currently shows.
        EXPECT_NE(combo->accessibleName(), combo->currentText());
      }
      // A width below the minimum size hint would cut off text in one of the languages.
      EXPECT_GE(w->width(), w->minimumSizeHint().width());
    }
  }
  s.root.hide();
}

// An existing video is replaced only after a Yes that names it; a No
// leaves it byte for byte and starts nothing.
TEST(VideoTabChecks, AnExistingVideoIsReplacedOnlyAfterYes) {
  test::TempDir dir;
  broken_image(dir, "a.jpg");
  const QString video = qs(dir / "old.mp4");
  {
    QFile f(video);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("earlier video");
  }
  Shell s;
  s.app->switch_language("en");
  s.add_folder(qs(dir.path()));
  s.settings().vid_save_path.set(u8(video));
  // No must leave the file's bytes unchanged and start nothing.
  s.dialogs.yes_no_answers = {false};
  s.tab().btn_vid_toggle->click();
  ASSERT_EQ(s.dialogs.shown.size(), 1u);
  EXPECT_EQ(s.dialogs.shown[0].kind, "yes_no, enter no");  // Enter must not replace it
  EXPECT_EQ(s.dialogs.shown[0].message, video + " already exists.\nReplace it?");
  EXPECT_FALSE(s.app->synthesis_job().alive());
  QFile f(video);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "earlier video");
  f.close();

  // Yes starts the job at once. The wait then lets it end on the broken image.
  s.dialogs.yes_no_answers = {true};
  s.tab().btn_vid_toggle->click();
  EXPECT_TRUE(button_is(s, "btn_stop_vid", true)) << "Yes starts the job";
  ASSERT_TRUE(Shell::wait_for([&] { return button_is(s, "btn_start_vid", true); }));
}

// The inputs a job reads are disabled from its start to its result, also
// in a window rebuilt meanwhile, and come back afterwards; the after-run
// buttons wait for a video.
TEST(VideoTabChecks, InputsAreDisabledWhileAJobRunsAndComeBackAfter) {
  test::TempDir dir;
  broken_image(dir, "a.jpg");
  Shell s;
  s.add_folder(qs(dir.path()));
  s.settings().vid_save_path.set(dir / "v.mp4");
  // Those that hang on a switch are switched on.
  s.settings().vid_per_day.set(1);
  s.settings().vid_stamp.set(true);
  s.settings().vid_stabilize.set(true);
  const auto inputs = [&] {
    return std::vector<QWidget*>{s.tab().lst_folders,
                                 s.child<QPushButton>("btn_add_folder"),
                                 s.child<QPushButton>("btn_clear_list"),
                                 s.tab().ed_save_path,
                                 s.tab().ed_filter_start,
                                 s.tab().sld_fps->slider(),
                                 s.child<QComboBox>("vid_resolution"),
                                 s.child<QCheckBox>("vid_look_ahead"),
                                 s.tab().cmb_time_from,
                                 s.child<QCheckBox>("vid_order_by_time"),
                                 s.tab().spn_per_day,
                                 s.tab().ed_around,
                                 s.tab().spn_min_brightness,
                                 s.child<QCheckBox>("vid_stamp"),
                                 s.tab().ed_stamp_format,
                                 s.child<QCheckBox>("vid_fixed_camera"),
                                 s.tab().cmb_fit};
  };
  for (QWidget* w : inputs()) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  // Play is disabled before any video exists.
  EXPECT_FALSE(s.tab().btn_play->isEnabled());
  s.tab().btn_vid_toggle->click();  // its result stays queued until the loop runs
  for (QWidget* w : inputs()) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  s.app->switch_language("en");
  for (QWidget* w : inputs()) EXPECT_FALSE(w->isEnabled()) << "rebuilt: " << w->objectName().toStdString();
  // add_folder refuses while a job runs, because the list is what the job reads.
  EXPECT_FALSE(s.tab().add_folder("/elsewhere")) << "the list is the job's input";
  ASSERT_TRUE(Shell::wait_for([&] { return button_is(s, "btn_start_vid", true); }));
  for (QWidget* w : inputs()) EXPECT_TRUE(w->isEnabled()) << "after: " << w->objectName().toStdString();
  EXPECT_FALSE(s.tab().btn_open_folder->isEnabled()) << "no frames, no video to show";
}

// Folders dropped onto the list are added (a file is refused); a music file
// dropped onto its field replaces the text.
TEST(VideoTabDrops, FoldersOntoTheListAndMusicOntoItsField) {
  test::TempDir a, b;
  const QString music = broken_image(a, "song.mp3");
  Shell s;
  // The drop is sent only when the enter event was accepted, as in a real drag. The lambda returns
  // whether the drop itself was accepted.
  const auto drop = [](QWidget* target, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
    return event.isAccepted();
  };
  // Drag events of a list view go to its viewport, so that is the target.
  auto* list = s.tab().lst_folders->viewport();
  EXPECT_TRUE(drop(list, {QUrl::fromLocalFile(qs(a.path())), QUrl::fromLocalFile(qs(b.path()))}));
  EXPECT_EQ(s.folder_rows(), (QStringList{qs(a.path()), qs(b.path())}));
  // The music path is a file and the enter is refused, so the list keeps two folders.
  EXPECT_FALSE(drop(list, {QUrl::fromLocalFile(music)})) << "a file is not a folder";
  EXPECT_EQ(s.folders().size(), 2u);

  s.settings().vid_audio_path.set("/old/track.mp3");
  // The field's text is replaced by the dropped file, not extended.
  EXPECT_TRUE(drop(s.tab().ed_audio_path, {QUrl::fromLocalFile(music)}));
  EXPECT_EQ(s.settings().vid_audio_path.get(), u8(music)) << "replaced, not appended";
  EXPECT_EQ(s.tab().ed_audio_path->text(), music);
}

// The summary before Start follows the folders and the options on its own,
// in the language of the moment.
TEST(VideoTabSummary, ShowsEachFoldersImagesAndDatesWhatIsKeptAndTheLength) {
  Shell s;
  s.app->switch_language("en");
  qc::test::TempDir dir;
  const auto archive = qc::test::write_small_archive(dir);
  std::filesystem::create_directories(dir / "untimed");
  qc::test::write_grey_image(dir / "untimed/one.jpg", 100);
  qc::test::write_grey_image(dir / "untimed/two.jpg", 100);
  // shows waits until every given line appears in the summary. The summary is worked out apart
  // from the calls that change it, so it may lag.
  const auto summary = [&s] { return s.tab().lbl_summary->text(); };
  const auto shows = [&](std::initializer_list<const char*> lines) {
    return Shell::wait_for([&] {
      return std::all_of(lines.begin(), lines.end(),
                         [&](const char* line) { return summary().contains(line); });
    });
  };
  EXPECT_EQ(summary(), "Add folders to see what the video will hold");
  s.settings().vid_fps.set(2);

  s.add_folder(qs(archive.a));
  // Six images at 2 fps make 3.0 s. The first and last frames get previews with their paths as
  // tips.
  ASSERT_TRUE(shows({"a: 6 images, 2026-12-01 to 2026-12-02", "Kept 6 of 6 images", "Video: 3.0 s at 2 fps"}))
      << summary().toStdString();
  ASSERT_FALSE(s.tab().lbl_first_frame->pixmap().isNull());
  ASSERT_FALSE(s.tab().lbl_last_frame->pixmap().isNull());
  EXPECT_EQ(s.tab().lbl_first_frame->toolTip(), qs(archive.a + "/d1_06.jpg"));
  EXPECT_EQ(s.tab().lbl_last_frame->toolTip(), qs(archive.a + "/d2_18.jpg"));

  // The window (as a settings file sets it: through the fields); 12:00 of
  // both days stay.
  s.settings().filter_enable.set(true);
  // The start stays at its default of 08:00, so 08:00 to 17:00 keeps only the 12:00 images of each
  // day: 2 of 6, 1.0 s at 2 fps.
  s.settings().filter_end.set("17:00");
  ASSERT_TRUE(shows({"Kept 2 of 6 images | Outside the window: 4", "Video: 1.0 s at 2 fps"}))
      << summary().toStdString();
  EXPECT_EQ(s.tab().lbl_first_frame->toolTip(), qs(archive.a + "/d1_12.jpg"));

  // A window that is no time is said, not applied.
  s.settings().filter_end.set("25:00");
  ASSERT_TRUE(shows({"The time window \"08:00\" to \"25:00\" is not a time of day"}))
      << summary().toStdString();
  s.settings().filter_end.set("17:00");

  s.add_folder(qs(archive.b));
  // b adds 3 images, one without a capture time, and all 3 are kept: 2 + 3 = 5 of 9, 2.5 s at 2
  // fps.
  ASSERT_TRUE(shows({"a: 6 images", "b: 3 images, 2026-12-05 (1 without a capture time)",
                     "Kept 5 of 9 images | Outside the window: 4", "Video: 2.5 s at 2 fps",
                     "Capture times: EXIF 8, none 1"}))
      << summary().toStdString();

  // Times from the names alone, which hold none: said, with the fix.
  s.settings().vid_time_from.set("exif,name");
  ASSERT_TRUE(shows({"Capture times: EXIF 8, file name 0, none 1"})) << summary().toStdString();
  s.settings().filter_enable.set(false);
  s.settings().vid_per_day.set(1);
  s.tab().clear_vid_folders();
  s.add_folder(qs(dir / "untimed"));
  // With per-day on, images without a usable time are counted, and the hint names the choice that
  // adds file dates.
  ASSERT_TRUE(
      shows({"2 images have no EXIF or file-name time; try Capture time from: EXIF, then file "
             "name, then file date"}))
      << summary().toStdString();
  s.settings().vid_per_day.set(0);
  s.settings().filter_enable.set(true);
  s.tab().clear_vid_folders();
  s.add_folder(qs(archive.a));
  s.add_folder(qs(archive.b));

  // The output: a chosen length, a speed-up from the capture times (a
  // spans 36 hours), the codec and its size, frames blended, the music.
  s.tab().clear_vid_folders();
  s.add_folder(qs(archive.a));
  s.settings().filter_enable.set(false);
  // This line gives the size estimate for H.264. The ProRes line below gives the MOV form.
  ASSERT_TRUE(shows({"Video: 3.0 s at 2 fps", "H.264 in MP4, about 0.1 MB (estimate)"}))
      << summary().toStdString();
  s.settings().vid_length_mode.set("length");
  s.settings().vid_length.set("10s");
  // 10 s at 1.0 fps needs 10 frames, so the 6 images are held longer.
  ASSERT_TRUE(shows({"Length 10.0 s: 6 frames held to 10 at 1.0 fps"})) << summary().toStdString();
  s.settings().vid_length_mode.set("speedup");
  // a spans 36 hours, which is 129600 s; divided by 43200 that gives 3.0 s, and 6 frames in 3.0 s
  // is 2.0 fps.
  s.settings().vid_speedup.set("43200");
  ASSERT_TRUE(shows({"Length 3.0 s: 6 frames at 2.0 fps"})) << summary().toStdString();
  // With 3 blended into each, 4 frames remain over the same 3.0 s: 4 / 3.0 = 1.33, shown as 1.3
  // fps.
  s.settings().vid_blend.set(3);
  ASSERT_TRUE(shows({"Length 3.0 s: 4 frames at 1.3 fps | 3 frames blended into each"}))
      << summary().toStdString();
  s.settings().vid_blend.set(1);
  s.settings().vid_length_mode.set("fps");
  s.settings().vid_fps.set(1);
  s.settings().vid_codec.set("prores");
  s.settings().vid_resolution.set("1080p (1920x1080)");
  ASSERT_TRUE(shows({"Video: 6.0 s at 1 fps", "ProRes 422 HQ in MOV, about"})) << summary().toStdString();
  s.settings().vid_codec.set("h264");
  const std::string music = dir / "tone.wav";
  ASSERT_TRUE(test::make_tone(music, 3));
  s.settings().vid_audio_path.set(music);
  // 6 images at 1 fps make a 6.0 s video, so the 3.0 s tone is looped to 6.0 s. With cut, the rest
  // stays silent.
  ASSERT_TRUE(shows({"Music 3.0 s looped to 6.0 s with a 2.0 s fade"})) << summary().toStdString();
  s.settings().vid_music_fit.set("cut");
  ASSERT_TRUE(shows({"Music 3.0 s, silent to 6.0 s"})) << summary().toStdString();
  s.settings().vid_fps.set(2);
  // At 2 fps the video is 3.0 s, as long as the music.
  ASSERT_TRUE(shows({"Video: 3.0 s at 2 fps", "Music 3.0 s"})) << summary().toStdString();
  s.settings().vid_audio_path.set(dir / "no-such.wav");
  ASSERT_TRUE(shows({"Music: not readable"})) << summary().toStdString();
  s.settings().vid_audio_path.set("");
  s.settings().vid_resolution.set("Original");
  s.settings().filter_enable.set(true);
  s.add_folder(qs(archive.b));

  // Rebuilt in the other language with the same figures.
  s.app->switch_language("zh");
  // The rebuilt tab works its summary out again a moment later.
  EXPECT_TRUE(Shell::wait_for([&] { return summary().contains("b：3 张图片，2026-12-05"); }))
      << summary().toStdString();
  EXPECT_TRUE(Shell::wait_for([&] { return !s.tab().lbl_last_frame->pixmap().isNull(); }));

  s.tab().clear_vid_folders();
  // With no folders, the summary goes back to the empty text and the previews are cleared.
  EXPECT_TRUE(Shell::wait_for([&] { return summary() == qT("sum_empty"); }));
  EXPECT_TRUE(s.tab().lbl_first_frame->pixmap().isNull());
}

}  // namespace
}  // namespace qc
