#include "platform/dialogs.h"

#include <QApplication>
#include <QWidget>
#include <deque>

namespace {

std::deque<TDialogAnswer>& answers() {
  static std::deque<TDialogAnswer> queue;
  return queue;
}

QWidget* dialog_owner(const QObject* dialog) {
  for (QObject* object = dialog->parent(); object != nullptr; object = object->parent()) {
    if (auto* widget = qobject_cast<QWidget*>(object)) return widget->window();
  }
  return QApplication::activeWindow();
}

// 1-based; the dialog reports the chosen filter by its name alone when it hides the masks.
int selected_filter_index(const QFileDialog& dialog) {
  const QString selected = dialog.selectedNameFilter();
  const QStringList filters = dialog.nameFilters();
  for (qsizetype i = 0; i < filters.size(); ++i) {
    if (filters[i] == selected || filters[i].startsWith(selected + QStringLiteral(" ("))) return int(i) + 1;
  }
  return 0;
}

}  // namespace

QStringList QtNameFilters(const QString& Filter) {
  const QStringList parts = Filter.split(u'|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QStringList masks = parts[i + 1].split(u';', Qt::SkipEmptyParts);
    filters.append(parts[i] + QStringLiteral(" (") + masks.join(u' ') + u')');
  }
  return filters;
}

TCommonDialog::TCommonDialog(QObject* Owner) : QObject(Owner) {}

void TCommonDialog::QueueAnswer(TDialogAnswer Answer) {
  answers().push_back(std::move(Answer));
}
qsizetype TCommonDialog::QueuedAnswers() {
  return qsizetype(answers().size());
}
void TCommonDialog::ClearAnswers() {
  answers().clear();
}

bool TCommonDialog::Execute() {
  if (!answers().empty()) {
    const TDialogAnswer answer = answers().front();
    answers().pop_front();
    if (answer.Confirm) Accept(answer.FileName, answer.FilterIndex > 0 ? answer.FilterIndex : FilterIndex);
    return answer.Confirm;
  }
  const std::unique_ptr<QFileDialog> dialog = CreateFileDialog();
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return false;
  Accept(dialog->selectedFiles().constFirst(), selected_filter_index(*dialog));
  return true;
}

void TCommonDialog::Accept(const QString& Name, int Index) {
  FileName = Name;
  if (Index > 0) FilterIndex = Index;
}

std::unique_ptr<QFileDialog> TCommonDialog::CreateFileDialog() const {
  auto dialog = std::make_unique<QFileDialog>(dialog_owner(this));
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setOption(QFileDialog::HideNameFilterDetails);
  dialog->setFileMode(QFileDialog::AnyFile);
  Configure(*dialog);
  const QStringList filters = QtNameFilters(Filter);
  if (!filters.isEmpty()) {
    dialog->setNameFilters(filters);
    dialog->selectNameFilter(filters.value(FilterIndex - 1, filters.constFirst()));
  }
  if (!FileName.isEmpty()) dialog->selectFile(FileName);
  return dialog;
}

void TOpenDialog::Configure(QFileDialog& Dialog) const {
  Dialog.setAcceptMode(QFileDialog::AcceptOpen);
}

void TSaveDialog::Configure(QFileDialog& Dialog) const {
  Dialog.setAcceptMode(QFileDialog::AcceptSave);
  Dialog.setOption(QFileDialog::DontConfirmOverwrite);
}
