#include "platform/paths.h"

#include <QFile>

#include "platform/qt/qt_widgets.h"

namespace platform {

std::filesystem::path to_path(const UnicodeString& file_name) {
  // The inverse of the decoding that Qt's own file dialogs apply to names.
  const QByteArray bytes = QFile::encodeName(qt::to_qstring(file_name));
  return std::filesystem::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace platform
