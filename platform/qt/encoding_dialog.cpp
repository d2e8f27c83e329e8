// The encoding dialog over QDialog: a list, a read-only preview and two
// buttons, at the places the shared layout gives, in the main form's font.

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/common/backend.h"
#include "platform/common/encoding_dialog_layout.h"
#include "platform/dialogs.h"
#include "platform/forms.h"
#include "platform/qt/form_peer.h"
#include "platform/qt/qt_widgets.h"

namespace layout = platform::encoding_dialog;
using platform::qt::rect_of;
using platform::qt::to_qstring;

namespace {

template <class Widget>
Widget* add_part(QDialog& dialog, const layout::TPart& part) {
  auto* widget = new Widget(&dialog);  // owned by the dialog
  widget->setObjectName(to_qstring(part.Name));
  widget->setGeometry(rect_of(part.Bounds));
  return widget;
}

QPushButton* add_button(QDialog& dialog, const layout::TPart& part) {
  auto* button = add_part<QPushButton>(dialog, part);
  button->setText(to_qstring(part.Text));
  return button;
}

// Shows the preview of the selected row; when the caller's preview fails,
// the dialog closes and Execute raises the error.
void show_preview(TEncodingDialog& dialog, QDialog& shown, QPlainTextEdit& preview, int row) noexcept {
  try {
    const std::optional<UnicodeString> text = dialog.PreviewFor(row);
    if (!text) return shown.reject();
    preview.setPlainText(to_qstring(*text));
  } catch (...) {
    dialog.KeepError(std::current_exception());
    shown.reject();
  }
}

}  // namespace

namespace platform::qt {

std::unique_ptr<QDialog> create_encoding_dialog(TEncodingDialog& dialog) {
  QWidget* owner = &dialog.Owner().peer().window;
  auto shown = std::make_unique<QDialog>(owner);
  shown->setObjectName(QStringLiteral("EncodingDialog"));
  shown->setWindowTitle(to_qstring(layout::kCaption));
  shown->setFont(owner->font());  // a window does not take its owner's font by itself
  shown->setFixedSize(layout::kClientWidth, layout::kClientHeight);

  auto* label = add_part<QLabel>(*shown, layout::kListLabel);
  label->setText(to_qstring(layout::kListLabel.Text));
  auto* list = add_part<QListWidget>(*shown, layout::kList);
  label->setBuddy(list);
  for (const UnicodeString& item : dialog.Items) list->addItem(to_qstring(item));
  auto* preview = add_part<QPlainTextEdit>(*shown, layout::kPreview);
  preview->setReadOnly(true);
  preview->setLineWrapMode(QPlainTextEdit::NoWrap);  // each line keeps its number in front
  QPushButton* open = add_button(*shown, layout::kOpenButton);
  open->setDefault(true);
  QPushButton* cancel = add_button(*shown, layout::kCancelButton);

  QDialog* window = shown.get();
  QObject::connect(open, &QPushButton::clicked, window, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, window, &QDialog::reject);
  QObject::connect(list, &QListWidget::itemDoubleClicked, window, &QDialog::accept);
  QObject::connect(list, &QListWidget::currentRowChanged, window, [&dialog, window, preview](int row) {
    if (row >= 0) show_preview(dialog, *window, *preview, row);
  });
  list->setCurrentRow(dialog.ItemIndex);
  list->setFocus();
  return shown;
}

}  // namespace platform::qt

namespace platform::backend {

std::optional<int> show_encoding_dialog(TEncodingDialog& dialog) {
  const std::unique_ptr<QDialog> shown = qt::create_encoding_dialog(dialog);
  if (dialog.HasError()) return std::nullopt;  // the first preview failed: Execute raises it
  if (shown->exec() != QDialog::Accepted) return std::nullopt;
  return shown->findChild<QListWidget*>(qt::to_qstring(encoding_dialog::kList.Name))->currentRow();
}

}  // namespace platform::backend
