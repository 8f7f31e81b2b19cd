// Where the user is when a job ends: a desktop notification, the job's
// progress in the window title, and a file shown selected in its folder.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QIcon;
class QSystemTrayIcon;

namespace qc {

enum class NotifyWay {
  notification_service,  // org.freedesktop.Notifications on the session bus
  tray,                  // the system tray's message
  none,
};

// The freedesktop service where the session bus has it, else the tray where
// there is one, else nothing.
NotifyWay choose_notify_way(bool notification_service, bool tray);

// "42 % - <title>" while a job runs ("42 % | 7 % - <title>" while both do:
// the download's first); the title alone when none does.
QString title_with_progress(const QString& title, std::optional<int> download_percent,
                            std::optional<int> video_percent);

// The whole percentage that `done` of `total` makes, within 0 to 100; absent
// without a total.
std::optional<int> percent_of(long long done, long long total);

class DesktopNotifier {
 public:
  // On the session bus, or on the named connection (tests' own bus).
  explicit DesktopNotifier(QString bus_connection = {});
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Asks the desktop each time: a notification service may come and go.
  NotifyWay way() const;
  // Tells `title` and `body` the way there is; returns it. Never waits on
  // the bus for an answer.
  NotifyWay notify(const QString& title, const QString& body);

 private:
  QString bus_connection_;
  std::unique_ptr<QSystemTrayIcon> tray_;
};

// Whether `service` is on the bus, or is one the bus starts on its first
// call; false without a bus.
bool bus_service_there(const QString& service, const QString& bus_connection = {});

// Opens the folder of `file` in the file manager with the file selected
// (org.freedesktop.FileManager1 ShowItems), without waiting for it; calls
// `otherwise` (on this thread) when no file manager on the bus offers that
// or it refuses.
void show_in_folder(const QString& file, std::function<void()> otherwise, const QString& bus_connection = {});

}  // namespace qc
