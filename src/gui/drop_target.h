// Lets a widget take local files or folders dropped onto it from a file
// manager. A field takes exactly one path and replaces its text with it
// (Qt's own text drop would insert the URL's text into the old path).
#pragma once

#include <QStringList>
#include <functional>

class QObject;
class QWidget;

namespace qc {

enum class DropKind { file, folder };

// `target` accepts a drop whose items are all local paths of `kind`, at
// most one unless `many`; `take` gets them in native form. The filter lives
// as long as `target`, and does nothing once `owner` is gone.
void accept_drops(QWidget* target, DropKind kind, bool many, const QObject* owner,
                  std::function<void(const QStringList& paths)> take);

}  // namespace qc
