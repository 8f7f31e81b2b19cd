// The frame browser on the video tab, offscreen, over a small archive of real
// JPEGs with EXIF times: the strip lists the plan's frames, frames are left
// out and put back with the keyboard, and a real job leaves them out.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <algorithm>

#include "app/image_downloader_app.h"
#include "base/catalogue.h"
#include "gui/qt_text.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "video/frame_plan.h"
#include "video/small_archive.h"
#include "video/synthesis_preview.h"
#include "video/ui/frame_browser.h"
#include "video/ui/thumbnail_cache.h"
#include "video/ui/video_tab.h"
#include "video/video_settings.h"

namespace qc {
namespace {

struct Browsing : qc::test::AppFixture {
  qc::test::TempDir dir;
  qc::test::SmallArchive archive = qc::test::write_small_archive(dir);

  Browsing() {
    dialogs.shown.clear();
    root.resize(900, 1400);
    root.show();
    app->notebook->setCurrentWidget(app->tab_video);
    VideoTab& tab = app->video_tab();
    tab.add_folder(archive.a);
    tab.add_folder(archive.b);
    browser()->set_open(true);
  }
  ~Browsing() {
    qc::test::spin_until([&] { return !app->synthesis_job().alive(); }, 60000);
    app.reset();
  }
  FrameBrowser* browser() { return app->video_tab().frame_browser.data(); }
  int rows() { return browser()->strip()->model()->rowCount({}); }
  QString row_text(int row) {
    auto* model = browser()->strip()->model();
    return model->data(model->index(row, 0)).toString();
  }
  // The strip's paths once it shows the plan of the current settings.
  std::vector<std::string> planned_paths() {
    const SynthesisRequest request = make_synthesis_request(app->settings(), {archive.a, archive.b});
    std::vector<std::string> paths;
    const SynthesisPreview preview = preview_synthesis(request);
    for (const PlannedFrame& f : *preview.frames) paths.push_back(f.path);
    return paths;
  }
  std::vector<std::string> strip_paths() {
    std::vector<std::string> paths;
    auto* model = browser()->strip()->model();
    for (int row = 0; row < rows(); ++row)
      paths.push_back(u8(model->data(model->index(row, 0), Qt::ToolTipRole).toString()));
    return paths;
  }
  bool strip_matches_plan() {
    const auto planned = planned_paths();
    return qc::test::spin_until([&] { return strip_paths() == planned; }, 20000);
  }
};

TEST(FrameBrowser, TheStripHoldsThePlansFramesAndFollowsAChangedPlan) {
  Browsing b;
  ASSERT_TRUE(b.strip_matches_plan());
  ASSERT_EQ(b.rows(), 9);  // every image, x_3 without a time
  EXPECT_EQ(b.row_text(0), "12-01 06:00");
  EXPECT_EQ(b.row_text(8), "x_3.jpg");
  // Only the pictures on screen are decoded, and all of them arrive.
  EXPECT_TRUE(qc::test::spin_until([&] { return b.browser()->visible_thumbnails_ready(); }));
  EXPECT_GT(b.browser()->thumbnails_decoded(), 1u);
  EXPECT_LE(b.browser()->thumbnails_decoded(), 9u);

  // A window of 06:00 to 12:00 keeps four frames of "a" and x_1: the strip
  // is the new plan.
  b.app->settings().filter_start.set("06:00");
  b.app->settings().filter_end.set("12:00");
  b.app->settings().filter_enable.set(true);
  b.app->video_tab().schedule_summary();
  ASSERT_TRUE(b.strip_matches_plan());
  EXPECT_LT(b.rows(), 9);  // the evening frames and x_2 are out
}

TEST(FrameBrowser, KeysScrubAndLeaveFramesOutAndBackInAndTheJobLeavesThemOut) {
  Browsing b;
  ASSERT_TRUE(b.strip_matches_plan());
  FrameBrowser& browser = *b.browser();
  QListView* strip = browser.strip();
  strip->setFocus();

  // Arrow keys on the strip move the slider with them, and back.
  QTest::keyClick(strip, Qt::Key_Right);
  QTest::keyClick(strip, Qt::Key_Right);
  EXPECT_EQ(browser.slider()->value(), 2);
  QTest::keyClick(browser.slider(), Qt::Key_Left);
  EXPECT_EQ(strip->currentIndex().row(), 1);
  EXPECT_EQ(browser.current(), 1u);

  // Space leaves out, Space puts back; Delete and Insert only one way.
  QTest::keyClick(strip, Qt::Key_Space);
  EXPECT_TRUE(browser.leave_out_check()->isChecked());
  EXPECT_TRUE(b.row_text(1).endsWith(qT("frames_left_out")));
  QTest::keyClick(strip, Qt::Key_Space);
  EXPECT_FALSE(browser.leave_out_check()->isChecked());
  EXPECT_FALSE(b.row_text(1).contains('\n'));
  QTest::keyClick(strip, Qt::Key_Delete);
  QTest::keyClick(strip, Qt::Key_Delete);
  EXPECT_TRUE(browser.leave_out_check()->isChecked());
  browser.show_frame(7);  // x_2
  browser.leave_out_check()->click();
  browser.show_frame(8);  // x_3
  QTest::keyClick(browser.slider(), Qt::Key_Delete);
  QTest::keyClick(browser.slider(), Qt::Key_Insert);
  EXPECT_FALSE(browser.leave_out_check()->isChecked());

  // The summary counts them at once.
  const QString by_hand = qs(Tf("left_out_by_hand", 2));
  EXPECT_TRUE(b.app->video_tab().lbl_summary->accessibleDescription().contains(by_hand))
      << u8(b.app->video_tab().lbl_summary->accessibleDescription());
  EXPECT_TRUE(b.app->video_tab().lbl_summary->accessibleDescription().contains(qs(Tf("sum_kept", 7, 9))));

  // A rebuild keeps them; the job leaves them out and says so.
  b.app->switch_language("en");
  ASSERT_TRUE(b.strip_matches_plan());
  EXPECT_TRUE(b.row_text(1).endsWith(qs(T_in("en", "frames_left_out"))));
  b.app->settings().vid_save_path.set(b.dir / "out.mp4");
  b.app->video_tab().btn_vid_toggle->click();
  ASSERT_TRUE(qc::test::spin_until([&] { return !b.dialogs.shown.empty(); }, 60000))
      << b.log_lines().join('\n').toStdString();
  EXPECT_EQ(b.dialogs.shown[0].kind, "information") << u8(b.dialogs.shown[0].message);
  EXPECT_TRUE(b.dialogs.shown[0].message.startsWith(qs(Tf("op_done_msg", 7))));
  EXPECT_TRUE(b.dialogs.shown[0].message.contains("Left out by hand: 2")) << u8(b.dialogs.shown[0].message);
  EXPECT_EQ(b.log_lines().filter(QRegularExpression("\\] Left out by hand: 2$")).size(), 1)
      << b.log_lines().join('\n').toStdString();
}

TEST(FrameBrowser, TheViewAfterShowsTheProcessorsOrSaysTheyAreOff) {
  Browsing b;
  b.app->settings().vid_deflicker.set(false);
  b.app->settings().vid_stabilize.set(false);
  ASSERT_TRUE(b.strip_matches_plan());
  FrameBrowser& browser = *b.browser();
  ASSERT_TRUE(qc::test::spin_until([&] { return !browser.after_view()->text().isEmpty(); }));
  browser.show_frame(4);
  ASSERT_TRUE(qc::test::spin_until([&] { return browser.views_ready(); }));
  EXPECT_FALSE(browser.before_view()->pixmap().isNull());
  EXPECT_EQ(browser.after_view()->text(), qT("frames_no_processing"));

  // With the deflicker, d1_12 (grey 40 among grey 128) comes out brighter.
  b.app->settings().vid_deflicker.set(true);
  b.app->video_tab().schedule_summary();
  browser.show_frame(1);
  ASSERT_TRUE(qc::test::spin_until(
      [&] { return browser.views_ready() && !browser.after_view()->pixmap().isNull(); }));
  const QImage before = browser.before_view()->pixmap().toImage();
  const QImage after = browser.after_view()->pixmap().toImage();
  const QPoint middle(before.width() / 2, before.height() / 2);
  EXPECT_LT(qGray(before.pixel(middle)), 60);
  EXPECT_GT(qGray(after.pixel(middle)), qGray(before.pixel(middle)) + 20);
}

TEST(ThumbnailCache, KeepsTheMostRecentlyUsedWithinItsBound) {
  const auto picture = [](int side) {
    QImage image(side, side, QImage::Format_RGB888);
    image.fill(Qt::gray);
    return image;
  };
  const auto bytes = static_cast<std::size_t>(picture(10).sizeInBytes());
  ThumbnailCache cache(3 * bytes);
  cache.insert("a", picture(10));
  cache.insert("b", picture(10));
  cache.insert("c", picture(10));
  EXPECT_FALSE(cache.find("a").isNull());  // now the most recent
  cache.insert("d", picture(10));          // "b" goes
  EXPECT_TRUE(cache.contains("a"));
  EXPECT_FALSE(cache.contains("b"));
  EXPECT_EQ(cache.bytes(), 3 * bytes);
  cache.insert("a", picture(20));  // replaced, larger than the rest together
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.bytes(), static_cast<std::size_t>(picture(20).sizeInBytes()));
}

}  // namespace
}  // namespace qc
