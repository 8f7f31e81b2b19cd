// The "Make URL list…" dialog under the offscreen platform, with scripted
// file dialogs: the preview as the user types, the list written, both
// languages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>

#include "base/catalogue.h"
#include "download/ui/url_list_dialog.h"
#include "gui/qt_text.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace qc {
namespace {

// A missing label gives a text that names it, so a failed comparison shows which object name was
// absent rather than an empty string.
QString label_text(const UrlListDialog& d, const char* name) {
  auto* label = d.findChild<QLabel*>(name);
  return label ? label->text() : QString("<no label %1>").arg(name);
}

// Returns a marker text when the file can't be opened, so a file never written fails the
// comparison instead of looking empty.
QString read_all(const std::string& path) {
  QFile f(qs(path));
  if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
  return QString::fromUtf8(f.readAll());
}

// Each test starts with "en" so the expected English messages match. TearDown sets "zh" again,
// because the current language is process-wide state that other tests see.
class UrlListDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { set_current_lang("en"); }
  void TearDown() override { set_current_lang("zh"); }
  // Answers pushed onto file_answers are handed to the dialog's file prompts in order; with none
  // queued, the prompt counts as cancelled. shown records each message box with its kind and text.
  test::ScriptedDialogs dialogs;
  test::TempDir dir;
};

TEST_F(UrlListDialogTest, PreviewFollowsTheFieldsAndSaysWhatIsWrong) {
  UrlListDialog d(nullptr, dialogs);
  EXPECT_FALSE(d.save_button()->isEnabled()) << "nothing to write yet";

  // The template has time fields, so until From, To and Every are all filled the preview reports
  // an error and Save stays disabled.
  d.template_edit()->setText("http://h/cam/%Y%m%d/%H%M.jpg");
  EXPECT_EQ(label_text(d, "url_problem"),
            "Error: time field '%Y' at column 14 needs a time range (from, to and every)");
  EXPECT_FALSE(d.save_button()->isEnabled());

  d.from_edit()->setText("2026-12-13 00:00");
  d.to_edit()->setText("2026-12-14 23:50");
  EXPECT_EQ(label_text(d, "url_problem"), "Error: From, To and Every go together");
  // Every takes no space between number and unit: "10 min" is refused and "10m" accepted.
  d.every_edit()->setText("10 min");
  EXPECT_EQ(label_text(d, "url_problem"), "Error: Every needs a whole number and s, m, h or d: 10 min");
  d.every_edit()->setText("10m");
  EXPECT_EQ(label_text(d, "url_problem"), "");
  // 48 hours minus 10 minutes is 287 steps of 10 minutes; with the first time that makes 288 URLs,
  // both ends included.
  EXPECT_EQ(label_text(d, "url_count"), "URLs: 288");
  EXPECT_EQ(label_text(d, "url_first"), "First: http://h/cam/20261213/0000.jpg");
  EXPECT_EQ(label_text(d, "url_last"), "Last: http://h/cam/20261214/2350.jpg");
  EXPECT_TRUE(d.save_button()->isEnabled());

  // Hour 24 is refused, and the count label is emptied while the fields are in error.
  d.to_edit()->setText("2026-12-31 24:00");
  EXPECT_EQ(label_text(d, "url_problem"), "Error: A time needs the form YYYY-MM-DD HH:MM: 2026-12-31 24:00");
  EXPECT_EQ(label_text(d, "url_count"), "");
  d.to_edit()->setText("2026-12-12 00:00");
  EXPECT_EQ(label_text(d, "url_problem"),
            "Error: the time range ends (2026-12-12 00:00) before it starts (2026-12-13 00:00)");
  EXPECT_FALSE(d.save_button()->isEnabled());
}

TEST_F(UrlListDialogTest, WritesTheListOnlyWhenAskedAndHandsItsPath) {
  const std::string list = dir / "urls.txt";
  UrlListDialog d(nullptr, dialogs);
  // Two list items times three range values give six URLs. The list is outermost, so the range
  // varies fastest.
  d.template_edit()->setText("http://h/{east,west}/[08-10].jpg");

  // A cancelled save dialog writes nothing and keeps the dialog open.
  d.save_button()->click();
  // With no file answer queued, nothing is written and the dialog is not accepted.
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_TRUE(d.written_file().isEmpty());

  // A folder that does not exist: the error is shown, nothing is written.
  dialogs.file_answers.push_back(qs(dir / "none/urls.txt"));
  d.save_button()->click();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, "error");
  // The error message begins with the path that could not be written.
  EXPECT_TRUE(dialogs.shown[0].message.startsWith(qs(dir / "none/urls.txt")));
  EXPECT_TRUE(d.written_file().isEmpty());

  dialogs.file_answers.push_back(qs(list));
  d.save_button()->click();
  // The dialog is accepted only after the write succeeds, and written_file hands the path back to
  // the caller.
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(u8(d.written_file()), list);
  EXPECT_EQ(read_all(list),
            "http://h/east/08.jpg\nhttp://h/east/09.jpg\nhttp://h/east/10.jpg\n"
            "http://h/west/08.jpg\nhttp://h/west/09.jpg\nhttp://h/west/10.jpg\n");
}

TEST_F(UrlListDialogTest, MakeUrlListRunsTheDialogForTheTab) {
  const std::string list = dir / "cam.txt";
  std::string chosen = "unchanged";
  // Cancelled: nothing is handed back.
  QTimer::singleShot(0, [] {
    auto* d = qobject_cast<UrlListDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    d->reject();
  });
  // On reject it returns false and leaves the out parameter as it was.
  EXPECT_FALSE(make_url_list(nullptr, dialogs, chosen));
  EXPECT_EQ(chosen, "unchanged");

  dialogs.file_answers.push_back(qs(list));
  QTimer::singleShot(0, [] {
    auto* d = qobject_cast<UrlListDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    d->template_edit()->setText("http://h/%H.jpg");
    // Hourly from 01:00 to 03:00 with both ends included gives three URLs. Hour 02 appears because
    // times are wall-clock, as the template tests show for this night.
    d->from_edit()->setText("2026-03-29 01:00");
    d->to_edit()->setText("2026-03-29 03:00");
    d->every_edit()->setText("1h");
    d->save_button()->click();
  });
  ASSERT_TRUE(make_url_list(nullptr, dialogs, chosen));
  EXPECT_EQ(chosen, list);
  EXPECT_EQ(read_all(list), "http://h/01.jpg\nhttp://h/02.jpg\nhttp://h/03.jpg\n");
}

// Every control is named for a screen reader, and the dialog fits the
// 900 x 950 window in both languages with its longest texts.
TEST_F(UrlListDialogTest, NamedControlsAndATidySizeInBothLanguages) {
  // Both languages are checked because their longest texts differ. TearDown restores the language
  // afterwards.
  for (const char* lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    set_current_lang(lang);
    UrlListDialog d(nullptr, dialogs);
    d.template_edit()->setText(
        "https://camera.example.invalid/archive/%Y/%m/%d/%H%M%S_{east,west,north}.jpg");
    d.from_edit()->setText("2026-12-13 00:00");
    d.to_edit()->setText("2026-12-14 23:50");
    d.every_edit()->setText("30s");
    EXPECT_EQ(d.windowTitle(), qT("url_list_title"));
    // Only line edits, buttons and labels must carry an accessible name.
    for (QWidget* w : d.findChildren<QWidget*>()) {
      if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPushButton*>(w) || qobject_cast<QLabel*>(w)) {
        EXPECT_FALSE(w->accessibleName().isEmpty())
            << w->metaObject()->className() << " " << u8(w->objectName());
      }
    }
    d.show();
    // Processing events lets the layout settle, so width and height are the size as shown.
    QApplication::processEvents();
    EXPECT_LE(d.width(), 900);
    EXPECT_LE(d.height(), 950);
    // When this environment variable names a folder, a picture of the dialog is saved there for
    // each language.
    if (const char* shots = std::getenv("QC_DIALOG_SHOTS")) {
      d.grab().save(QString("%1/url_list_%2.png").arg(shots, lang));
    }
  }
}

}  // namespace
}  // namespace qc
