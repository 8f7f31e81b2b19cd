/*
 * Shows desktop notifications and reveals files in a file manager, choosing on each call between
 * freedesktop services on D-Bus, a system-tray message, or nothing. Without QC_HAVE_DBUS the bus
 * code compiles away and bus_service_there always answers false, so only the tray or the fallback
 * are left. DesktopNotifier keeps a bus connection name and a tray icon it creates on first use
 * and owns. The free helpers build a window title with progress percentages.
 */
#include "gui/desktop_notify.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#ifdef QC_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#endif

namespace qc {
namespace {

// How long a tray message shows; the icon is hidden after the same time.
constexpr int kTrayMessageMs = 8000;

#ifdef QC_HAVE_DBUS
const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kFileManager = QStringLiteral("org.freedesktop.FileManager1");
// A blocking question to the bus daemon itself answers within this.
constexpr int kBusAskMs = 500;

QDBusConnection bus_of(const QString& name) {
  // An empty name picks the session bus; any other name refers to a named connection.
  return name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
}
#endif

}  // namespace

NotifyWay choose_notify_way(bool notification_service, bool tray) {
  // The notification service is preferred over the tray whenever both are there.
  if (notification_service) return NotifyWay::notification_service;
  if (tray) return NotifyWay::tray;
  return NotifyWay::none;
}

QString title_with_progress(const QString& title, std::optional<int> download_percent,
                            std::optional<int> video_percent) {
  QStringList parts;
  // Download 40 and no video gives "40 % - title"; both, as 40 and 10, give "40 % | 10 % - title".
  for (const auto& p : {download_percent, video_percent})
    if (p) parts << QStringLiteral("%1 %").arg(*p);
  if (parts.isEmpty()) return title;
  return parts.join(QStringLiteral(" | ")) + QStringLiteral(" - ") + title;
}

std::optional<int> percent_of(long long done, long long total) {
  if (total <= 0) return std::nullopt;
  // done is clamped into 0..total, so the result is 0 to 100, rounded down: 1 of 3 gives 33.
  return static_cast<int>(std::clamp(done, 0LL, total) * 100 / total);
}

DesktopNotifier::DesktopNotifier(QString bus_connection) : bus_connection_(std::move(bus_connection)) {}

DesktopNotifier::~DesktopNotifier() = default;

bool bus_service_there([[maybe_unused]] const QString& service,
                       [[maybe_unused]] const QString& bus_connection) {
#ifdef QC_HAVE_DBUS
  QDBusConnection bus = bus_of(bus_connection);
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  // A failed registration query reads as false here, which moves on to the activatable names.
  if (bus.interface()->isServiceRegistered(service).value()) return true;
  // A service the bus starts on its first call is not registered before.
  QDBusMessage ask = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
  // This call blocks for at most kBusAskMs; an error or timeout reply counts as no service.
  const QDBusReply<QStringList> names = bus.call(ask, QDBus::Block, kBusAskMs);
  return names.isValid() && names.value().contains(service);
#else
  return false;
#endif
}

NotifyWay DesktopNotifier::way() const {
#ifdef QC_HAVE_DBUS
  const bool service = bus_service_there(kNotifications, bus_connection_);
#else
  const bool service = false;
#endif
  // The probe runs on each call, so a service that starts or stops later is picked up.
  return choose_notify_way(service, QSystemTrayIcon::isSystemTrayAvailable());
}

NotifyWay DesktopNotifier::notify(const QString& title, const QString& body) {
  const NotifyWay chosen = way();
  switch (chosen) {
    case NotifyWay::notification_service: {
#ifdef QC_HAVE_DBUS
      QDBusMessage call =
          QDBusMessage::createMethodCall(kNotifications, QStringLiteral("/org/freedesktop/Notifications"),
                                         kNotifications, QStringLiteral("Notify"));
      // The Notify arguments: app name, replaces-id 0 for a new notification, icon, summary, body,
      // no actions, no hints, and -1 for the server's default expiry.
      call << QApplication::applicationDisplayName() << 0u << QStringLiteral("quorvel-cam") << title << body
           << QStringList() << QVariantMap() << -1;
      // The call is not awaited; notification_service is returned even if the bus call later
      // fails.
      bus_of(bus_connection_).asyncCall(call);
#endif
      break;
    }
    case NotifyWay::tray: {
      if (!tray_) {
        // Created once and reused, so the click handler below is connected only once.
        tray_ = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
        QObject::connect(tray_.get(), &QSystemTrayIcon::messageClicked, tray_.get(),
                         [tray = tray_.get()] { tray->hide(); });
      }
      // A tray message needs the icon shown; it goes again with the message.
      tray_->show();
      tray_->showMessage(title, body, QSystemTrayIcon::Information, kTrayMessageMs);
      // The timer has the icon as context, so it does not fire after the icon is destroyed.
      QTimer::singleShot(kTrayMessageMs, tray_.get(), [tray = tray_.get()] { tray->hide(); });
      break;
    }
    case NotifyWay::none:
      break;
  }
  return chosen;
}

void show_in_folder(const QString& file, std::function<void()> otherwise,
                    [[maybe_unused]] const QString& bus_connection) {
#ifdef QC_HAVE_DBUS
  if (bus_service_there(kFileManager, bus_connection)) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kFileManager, QStringLiteral("/org/freedesktop/FileManager1"),
                                       kFileManager, QStringLiteral("ShowItems"));
    // ShowItems takes file URIs and a startup id, here empty.
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    // The watcher deletes itself once the call finishes; `otherwise` runs only when the file
    // manager call ends in an error.
    auto* watcher = new QDBusPendingCallWatcher(bus_of(bus_connection).asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [otherwise = std::move(otherwise)](QDBusPendingCallWatcher* done) {
                       done->deleteLater();
                       if (done->isError() && otherwise) otherwise();
                     });
    return;
  }
#endif
  // Without the file manager service, or without D-Bus support, the fallback runs at once.
  if (otherwise) otherwise();
}

}  // namespace qc
