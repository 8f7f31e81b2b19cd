/*
 * Builds a form of a URL template and an optional from/to/every range, and rebuilds a UrlTemplate
 * from it on every edit through refresh. refresh fills the preview labels or a problem line, and
 * enables saving only when current_ holds a template. save_list writes one URL per line to a path
 * from DialogService and accepts the dialog only once the file is committed. make_url_list runs
 * the dialog modally and hands back that path.
 */
#include "download/ui/url_list_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include "gui/dialog_service.h"
#include "gui/qt_text.h"

namespace qc {
namespace {

QLineEdit* entry(const QString& name, const QString& accessible, const QString& placeholder,
                 QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setAccessibleName(accessible);
  e->setPlaceholderText(placeholder);
  return e;
}

QLabel* note(const QString& name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  // The preview notes start empty, so they fall back to their object name rather than staying
  // unnamed; refresh later sets the name to the shown text.
  label->setAccessibleName(text.isEmpty() ? name : text);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// A label's text without its trailing colon, as a screen reader says it.
QString spoken(const char* key) {
  // The loop chops repeatedly, so several trailing colons go, ASCII and full-width alike.
  QString text = qT(key);
  while (text.endsWith(':') || text.endsWith(QChar(0xFF1A))) text.chop(1);
  return text;
}

// A form row whose label names the field for a screen reader too.
void add_row(QFormLayout* form, const char* key, QWidget* field) {
  auto* label = new QLabel(qT(key), field->parentWidget());
  label->setAccessibleName(spoken(key));
  // The buddy ties the label to its field, so a mnemonic in the label text moves focus there.
  label->setBuddy(field);
  form->addRow(label, field);
}

}  // namespace

UrlListDialog::UrlListDialog(QWidget* parent, DialogService& dialogs) : QDialog(parent), dialogs_(dialogs) {
  setWindowTitle(qT("url_list_title"));
  setObjectName("url_list_dialog");
  setMinimumWidth(640);

  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  template_ =
      entry("url_template", spoken("url_template"), "https://example.invalid/cam/%Y%m%d/%H%M.jpg", this);
  add_row(form, "url_template", template_);
  auto* template_help = note("url_template_help", qT("url_template_help"), this);
  template_help->setStyleSheet("color: gray;");
  // A wrapped label in a form gets only its narrowest width otherwise.
  template_help->setMinimumWidth(480);
  // A null label puts the note in the field column only, under the entries it explains.
  form->addRow(static_cast<QWidget*>(nullptr), template_help);
  from_ = entry("url_from", spoken("url_from"), "2026-12-13 00:00", this);
  to_ = entry("url_to", spoken("url_to"), "2026-12-14 23:50", this);
  every_ = entry("url_every", spoken("url_every"), "10m", this);
  add_row(form, "url_from", from_);
  add_row(form, "url_to", to_);
  add_row(form, "url_every", every_);
  auto* time_help = note("url_time_help", qT("url_time_help"), this);
  time_help->setStyleSheet("color: gray;");
  time_help->setMinimumWidth(480);
  form->addRow(static_cast<QWidget*>(nullptr), time_help);
  layout->addLayout(form);

  auto* preview = new QGroupBox(this);
  auto* preview_layout = new QVBoxLayout(preview);
  count_ = note("url_count", QString(), preview);
  first_ = note("url_first", QString(), preview);
  last_ = note("url_last", QString(), preview);
  problem_ = note("url_problem", QString(), preview);
  problem_->setStyleSheet("color: #b00020;");
  for (QLabel* label : {count_, first_, last_, problem_}) preview_layout->addWidget(label);
  layout->addWidget(preview);
  layout->addStretch(1);

  auto* buttons = new QDialogButtonBox(this);
  save_ = buttons->addButton(qT("url_save_list"), QDialogButtonBox::AcceptRole);
  save_->setObjectName("url_save_list");
  save_->setAccessibleName(qT("url_save_list"));
  QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
  cancel->setObjectName("url_cancel");
  // A standard button's text may carry an ampersand for its mnemonic; it is stripped so the spoken
  // name is plain text.
  cancel->setAccessibleName(cancel->text().remove('&'));
  layout->addWidget(buttons);
  // The save button writes first; only a written list accepts the dialog.
  disconnect(buttons, &QDialogButtonBox::accepted, this, nullptr);
  // A cancelled file chooser or a failed write returns from save_list without accept(), so the
  // dialog stays open with its fields.
  connect(save_, &QPushButton::clicked, this, &UrlListDialog::save_list);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  for (QLineEdit* e : {template_, from_, to_, every_})
    connect(e, &QLineEdit::textChanged, this, &UrlListDialog::refresh);
  refresh();
}

void UrlListDialog::refresh() {
  // Everything is cleared first, so a stale preview or template never outlives an edit that now
  // fails; save is enabled only when the last step is reached.
  current_.reset();
  count_->clear();
  first_->clear();
  last_->clear();
  problem_->clear();
  const QString text = template_->text().trimmed();
  const auto show_problem = [&](const QString& why) {
    problem_->setText(qT("error") + ": " + why);
    problem_->setAccessibleName(problem_->text());
  };
  if (text.isEmpty()) {
    save_->setEnabled(false);
    return;
  }
  std::optional<TimeSequence> times;
  const QString from = from_->text().trimmed(), to = to_->text().trimmed(), every = every_->text().trimmed();
  // A range is all or nothing: with all three fields empty, times stays empty and the template
  // alone decides; any field filled requires all three to parse. When both times fail, the message
  // names the from field.
  if (!from.isEmpty() || !to.isEmpty() || !every.isEmpty()) {
    const auto from_time = parse_wall_time(u8(from));
    const auto to_time = parse_wall_time(u8(to));
    const auto step = parse_time_step(u8(every));
    if (from.isEmpty() || to.isEmpty() || every.isEmpty()) {
      show_problem(qT("url_need_range"));
    } else if (!from_time || !to_time) {
      show_problem(qs(Tf("url_bad_time", u8(!from_time ? from : to))));
    } else if (!step) {
      show_problem(qs(Tf("url_bad_every", u8(every))));
    } else {
      times = TimeSequence{*from_time, *to_time, *step};
    }
    if (!times) {
      save_->setEnabled(false);
      return;
    }
  }
  try {
    // A bad template is reported by UrlTemplateError; a throwing emplace leaves current_ empty.
    current_.emplace(u8(text), times);
  } catch (const UrlTemplateError& e) {
    show_problem(qs(e.what()));
    save_->setEnabled(false);
    return;
  }
  count_->setText(qs(Tf("url_count", current_->count())));
  first_->setText(qs(Tf("url_first", current_->at(0))));
  last_->setText(qs(Tf("url_last", current_->at(current_->count() - 1))));
  // Accessible names follow the shown text, so a screen reader announces the values.
  for (QLabel* label : {count_, first_, last_}) label->setAccessibleName(label->text());
  save_->setEnabled(true);
}

void UrlListDialog::save_list() {
  if (!current_) return;
  const auto chosen = dialogs_.save_file(this, "urls.txt", "txt", "Text Files (*.txt)");
  if (!chosen) return;
  // Written whole under a temporary name and moved into place: a failure
  // leaves a list that was there as it was.
  QSaveFile file(*chosen);
  bool ok = file.open(QIODevice::WriteOnly);
  if (ok) {
    std::string chunk;
    current_->for_each([&](const std::string& url) {
      chunk += url;
      chunk += '\n';
      // URLs gather into chunks of at least 64 KiB before each write, so a long list takes few
      // writes while memory holds about one chunk.
      if (chunk.size() >= (1 << 16)) {
        ok = file.write(chunk.data(), static_cast<qint64>(chunk.size())) == static_cast<qint64>(chunk.size());
        chunk.clear();
      }
      // ok goes back to for_each and, once false, also skips the final write and the commit below.
      return ok;
    });
    // The remainder is under 64 KiB; an empty one writes zero bytes, which compares equal and
    // passes.
    ok = ok &&
         file.write(chunk.data(), static_cast<qint64>(chunk.size())) == static_cast<qint64>(chunk.size());
    ok = ok && file.commit();
  }
  if (!ok) {
    // errorString reports whichever of open, write or commit failed; without a commit QSaveFile
    // leaves the chosen file untouched.
    dialogs_.error(this, qT("error"), *chosen + ": " + file.errorString());
    return;
  }
  // written_ is set only here, so written_file() stays empty unless the dialog was accepted by a
  // save.
  written_ = *chosen;
  accept();
}

bool make_url_list(QWidget* parent, DialogService& dialogs, std::string& url_file_out) {
  UrlListDialog dialog(parent, dialogs);
  // Any result but Accepted, closing the window included, leaves url_file_out untouched.
  if (dialog.exec() != QDialog::Accepted) return false;
  url_file_out = u8(dialog.written_file());
  return true;
}

}  // namespace qc
