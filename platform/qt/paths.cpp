#include "platform/paths.h"

#include <QFile>

namespace platform {

std::filesystem::path to_path(const QString& file_name) {
#ifdef _WIN32
  return std::filesystem::path(file_name.toStdWString());
#else
  // The inverse of the decoding that Qt's own file dialogs apply to names.
  const QByteArray bytes = QFile::encodeName(file_name);
  return std::filesystem::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
#endif
}

}  // namespace platform
