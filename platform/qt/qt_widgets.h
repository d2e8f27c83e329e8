#pragma once
// The Qt side of the platform layer, for the Qt backend and its tests only:
// a window handle is the widget itself, and the file dialog and message box
// can be built without being shown.

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <string_view>

#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/system.h"

namespace platform::qt {

[[nodiscard]] inline QWidget* widget_of(HWND handle) noexcept {
  return reinterpret_cast<QWidget*>(handle);
}
[[nodiscard]] inline HWND handle_of(QWidget* widget) noexcept {
  return reinterpret_cast<HWND>(widget);
}

// Both string types hold UTF-16 units; these copy them unchanged.
[[nodiscard]] inline QString to_qstring(std::u16string_view text) {
  return QString::fromUtf16(text.data(), qsizetype(text.size()));
}
// Names in the form description are UTF-8.
[[nodiscard]] inline QString to_qstring(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}
[[nodiscard]] inline UnicodeString to_unicode(QStringView text) {
  return UnicodeString(text.utf16(), std::size_t(text.size()));
}

// "Name|*.a;*.b;|Name2|*.c;" as Qt's name filters "Name (*.a *.b)", "Name2 (*.c)".
[[nodiscard]] QStringList name_filters(std::u16string_view filter);

// The dialog that Execute() shows, set up with the last name and filter.
[[nodiscard]] std::unique_ptr<QFileDialog> create_file_dialog(const TCommonDialog& dialog);

// The encoding dialog as Execute shows it, its list on the selected
// encoding and the preview filled in.
[[nodiscard]] std::unique_ptr<QDialog> create_encoding_dialog(TEncodingDialog& dialog);

// The box that the error box request stands for.
[[nodiscard]] std::unique_ptr<QMessageBox> create_message_box(const TMessageBoxRequest& request);

}  // namespace platform::qt
