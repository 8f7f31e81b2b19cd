/*
 * Lets a widget accept dropped local paths by installing an event filter that checks each drag's
 * URLs and hands accepted paths to a callback. accept_drops switches drops on and parents the
 * filter to the target, so the filter lives exactly as long as the widget. The same paths_of test
 * runs on enter, move and drop, so a drag that shows as acceptable is one the drop will take. The
 * owner is held in a QPointer and is checked only when the drop happens.
 */
#include "gui/drop_target.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace qc {
namespace {

class DropFilter : public QObject {
 public:
  DropFilter(QWidget* target, DropKind kind, bool many, const QObject* owner,
             std::function<void(const QStringList&)> take)
      : QObject(target), kind_(kind), many_(many), owner_(owner), take_(std::move(take)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        // The check runs again on every move as well as on enter. The action is forced to a copy,
        // never a move.
        if (paths_of(drag->mimeData()).isEmpty()) {
          drag->ignore();
        } else {
          drag->setDropAction(Qt::CopyAction);
          drag->accept();
        }
        return true;  // never the widget's own text drop
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = paths_of(drop->mimeData());
        // A drop that arrives after the owner is destroyed is refused, and `take_` is not called.
        if (paths.isEmpty() || owner_.isNull()) {
          drop->ignore();
        } else {
          drop->setDropAction(Qt::CopyAction);
          drop->accept();
          take_(paths);
        }
        return true;
      }
      default:
        // All other events pass through to the widget unchanged.
        return false;
    }
  }

 private:
  // The dropped paths, or none when any item is not a local path of the
  // right kind, or there are several for a target that takes one.
  QStringList paths_of(const QMimeData* data) const {
    if (data == nullptr || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    // An empty list means refusal. A single bad item, such as one remote URL among three local
    // files, rejects the whole drop.
    if (urls.isEmpty() || (!many_ && urls.size() > 1)) return {};
    QStringList paths;
    for (const QUrl& url : urls) {
      if (!url.isLocalFile()) return {};
      const QFileInfo info(url.toLocalFile());
      if (kind_ == DropKind::folder ? !info.isDir() : !info.isFile()) return {};
      // absoluteFilePath resolves a relative path, and the separators are converted to the
      // platform's native form.
      QString path = QDir::toNativeSeparators(info.absoluteFilePath());
      paths << path;
    }
    return paths;
  }

  DropKind kind_;
  bool many_;
  QPointer<const QObject> owner_;
  std::function<void(const QStringList&)> take_;
};

}  // namespace

void accept_drops(QWidget* target, DropKind kind, bool many, const QObject* owner,
                  std::function<void(const QStringList& paths)> take) {
  target->setAcceptDrops(true);
  target->installEventFilter(new DropFilter(target, kind, many, owner, std::move(take)));
}

}  // namespace qc
