// The shell's "open" through the desktop's own handlers.

#include <QDesktopServices>
#include <QUrl>

#include "platform/common/backend.h"
#include "platform/qt/qt_widgets.h"

namespace {

// The system's answers: above 32 on success; this one when nothing can open the file.
constexpr std::intptr_t kSuccess = 33;
constexpr std::intptr_t kNoAssociation = 31;  // SE_ERR_NOASSOC

}  // namespace

namespace platform::backend {

std::intptr_t shell_execute(const TShellRequest& request) {
  if (request.Operation != u"open") return kNoAssociation;
  const QUrl target = QUrl::fromUserInput(qt::to_qstring(request.File), qt::to_qstring(request.Directory));
  return QDesktopServices::openUrl(target) ? kSuccess : kNoAssociation;
}

}  // namespace platform::backend
