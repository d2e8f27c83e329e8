// The file dialogs over Qt's own (non-native) file dialog.

#include "platform/dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QSettings>

#include "platform/common/backend.h"
#include "platform/forms.h"
#include "platform/qt/qt_widgets.h"

using platform::qt::to_unicode;

namespace {

// Counted from 1; the dialog reports the chosen filter by its name alone when it hides the masks.
int selected_filter_index(const QFileDialog& dialog) {
  const QString selected = dialog.selectedNameFilter();
  const QStringList filters = dialog.nameFilters();
  for (qsizetype i = 0; i < filters.size(); ++i) {
    if (filters[i] == selected || filters[i].startsWith(selected + QStringLiteral(" ("))) return int(i) + 1;
  }
  return 0;
}

// Qt's own file dialog reads its history, last folder and side bar from the
// settings that every Qt program shares (QtProject.conf) and writes them back
// when it is destroyed. The program keeps nothing between runs, so those
// settings are sent where they can be neither read nor written: no folder can
// be made under /dev/null, so each save fails quietly and each read finds
// nothing. Nothing else in the program uses these settings.
void keep_no_settings() {
  const QString nowhere = QStringLiteral("/dev/null");
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, nowhere);
    QSettings::setPath(format, QSettings::SystemScope, nowhere);
  }
}

}  // namespace

namespace platform::qt {

QStringList name_filters(std::u16string_view filter) {
  QStringList filters;
  for (const TFilterEntry& entry : ParseFilter(filter)) {
    const QStringList masks = to_qstring(entry.Masks).split(u';', Qt::SkipEmptyParts);
    filters.append(to_qstring(entry.Name) + QStringLiteral(" (") + masks.join(u' ') + u')');
  }
  return filters;
}

std::unique_ptr<QFileDialog> create_file_dialog(const TCommonDialog& dialog) {
  keep_no_settings();
  auto shown = std::make_unique<QFileDialog>(widget_of(dialog.Owner().Handle()));
  shown->setOption(QFileDialog::DontUseNativeDialog);
  shown->setOption(QFileDialog::HideNameFilterDetails);
  // The open dialog takes any name too: a missing file is the open error's to report.
  shown->setFileMode(QFileDialog::AnyFile);
  if (dialog.IsSaveDialog()) {
    shown->setAcceptMode(QFileDialog::AcceptSave);
    shown->setOption(QFileDialog::DontConfirmOverwrite);
  } else {
    shown->setAcceptMode(QFileDialog::AcceptOpen);
  }
  const QStringList filters = name_filters(dialog.Filter);
  if (!filters.isEmpty()) {
    shown->setNameFilters(filters);
    shown->selectNameFilter(filters.value(dialog.FilterIndex - 1, filters.constFirst()));
  }
  if (!dialog.FileName.empty()) shown->selectFile(to_qstring(dialog.FileName));
  return shown;
}

}  // namespace platform::qt

namespace platform::backend {

std::optional<DialogChoice> show_file_dialog(const TCommonDialog& dialog) {
  const std::unique_ptr<QFileDialog> shown = qt::create_file_dialog(dialog);
  if (shown->exec() != QDialog::Accepted || shown->selectedFiles().isEmpty()) return std::nullopt;
  return DialogChoice{to_unicode(shown->selectedFiles().constFirst()), selected_filter_index(*shown)};
}

}  // namespace platform::backend
