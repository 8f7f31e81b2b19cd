// Telling the desktop that a job has ended: the chooser of the way, the
// title's progress, and the notification and "Show in folder" calls on a
// session bus of the test's own with fake desktop services on it.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QUrl>
#include <optional>

#include "gui/desktop_notify.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"

namespace qc {
namespace {

// The first flag wins whatever the second says, the tray is used only when the first is false and
// the second true, and both false gives none.
TEST(DesktopNotify, TheServiceFirstThenTheTrayThenNothing) {
  EXPECT_EQ(choose_notify_way(true, true), NotifyWay::notification_service);
  EXPECT_EQ(choose_notify_way(true, false), NotifyWay::notification_service);
  EXPECT_EQ(choose_notify_way(false, true), NotifyWay::tray);
  EXPECT_EQ(choose_notify_way(false, false), NotifyWay::none);
}

TEST(DesktopNotify, TitleShowsTheRunningJobsProgress) {
  struct Case {
    std::optional<int> download, video;
    const char* title;
  };
  // A job with a value puts "N % " before the title; with both present the download comes first,
  // joined by " | "; with neither the title is unchanged.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "Quorvel Cam"},
      {42, std::nullopt, "42 % - Quorvel Cam"},
      {std::nullopt, 7, "7 % - Quorvel Cam"},
      {100, 0, "100 % | 0 % - Quorvel Cam"},
  };
  for (const Case& c : cases) EXPECT_EQ(title_with_progress("Quorvel Cam", c.download, c.video), c.title);
  // 1 of 3 is 33.3 and gives 33; the result is held to 0..100, and a total of zero gives no value
  // instead of dividing.
  EXPECT_EQ(percent_of(1, 3), 33);
  EXPECT_EQ(percent_of(5, 3), 100);  // never over
  EXPECT_EQ(percent_of(-1, 3), 0);
  EXPECT_EQ(percent_of(1, 0), std::nullopt);
}

// The desktop's two services, recording what they are asked.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  QStringList seen;
 public slots:
  // Matches the eight arguments of the freedesktop Notify call; only summary and body are
  // recorded, and 1 is returned as the notification id.
  uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap&, int) {
    seen << summary + " / " + body;
    return 1;
  }
};

class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QStringList shown;
 public slots:
  // Takes the URIs to select and a startup id; only the URIs are recorded.
  void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

// Runs a private session dbus-daemon and opens two named connections to it: "asker" for the code
// under test and "desktop" for the fakes, so a name claimed on one is reached through the daemon
// from the other.
struct FakeBus : ::testing::Test {
  QProcess daemon;
  QString address;
  void SetUp() override {
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    // Without dbus-daemon on the machine the test is skipped rather than failed.
    if (!daemon.waitForStarted(5000)) GTEST_SKIP() << "no dbus-daemon";
    // --print-address=1 writes the bus address to standard output, which arrives after the start,
    // so the line is awaited before reading.
    ASSERT_TRUE(qc::test::spin_until([&] { return daemon.canReadLine(); }, 5000));
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    ASSERT_TRUE(QDBusConnection::connectToBus(address, "asker").isConnected());
    ASSERT_TRUE(QDBusConnection::connectToBus(address, "desktop").isConnected());
  }
  // Named connections are closed before the daemon is killed, and waitForFinished reaps the
  // process.
  void TearDown() override {
    QDBusConnection::disconnectFromBus("asker");
    QDBusConnection::disconnectFromBus("desktop");
    daemon.kill();
    daemon.waitForFinished();
  }
  // Exports every slot of the fake at the path before claiming the well-known name, so a caller
  // that finds the name also finds the object.
  template <class Fake>
  void offer(Fake& fake, const char* service, const char* path) {
    QDBusConnection desktop("desktop");
    ASSERT_TRUE(desktop.registerObject(path, &fake, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(desktop.registerService(service));
  }
};

TEST_F(FakeBus, NotificationGoesToTheServiceWhenItIsThere) {
  DesktopNotifier notifier("asker");
  // No service and no tray offscreen: nothing is told.
  EXPECT_EQ(notifier.notify("Quorvel Cam", "nobody hears this"), NotifyWay::none);

  FakeNotifications fake;
  offer(fake, "org.freedesktop.Notifications", "/org/freedesktop/Notifications");
  EXPECT_EQ(notifier.notify("Quorvel Cam", "Time-lapse ready: /v/day.mp4"), NotifyWay::notification_service);
  // The call reaches the fake asynchronously, so events are run until it has recorded something.
  ASSERT_TRUE(qc::test::spin_until([&] { return !fake.seen.isEmpty(); }, 5000));
  EXPECT_EQ(fake.seen, QStringList{"Quorvel Cam / Time-lapse ready: /v/day.mp4"});
}

TEST_F(FakeBus, ShowInFolderSelectsTheFileElseOpensTheFolder) {
  qc::test::TempDir dir;
  const QString video = QString::fromStdString(dir / "day.mp4");
  int fallbacks = 0;
  // With no FileManager1 service on the bus the fallback is called instead.
  show_in_folder(
      video, [&] { ++fallbacks; }, "asker");
  EXPECT_EQ(fallbacks, 1) << "no file manager on the bus";

  FakeFileManager fake;
  offer(fake, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1");
  show_in_folder(
      video, [&] { ++fallbacks; }, "asker");
  ASSERT_TRUE(qc::test::spin_until([&] { return !fake.shown.isEmpty(); }, 5000));
  // The file manager gets the video as a file URL, and the fallback is not called a second time.
  EXPECT_EQ(fake.shown, QStringList{QUrl::fromLocalFile(video).toString()});
  EXPECT_EQ(fallbacks, 1);
}

}  // namespace
}  // namespace qc

#include "test_desktop_notify.moc"
