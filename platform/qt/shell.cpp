#include "platform/shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

TShellHook& shell_hook() {
  static TShellHook hook;
  return hook;
}

HINSTANCE open_with_desktop(const TShellRequest& request) {
  if (request.Operation != u"open") return SE_ERR_NOASSOC;
  const QUrl target = QUrl::fromUserInput(request.File, request.Directory);
  return QDesktopServices::openUrl(target) ? 33 : SE_ERR_NOASSOC;
}

}  // namespace

HINSTANCE ShellExecuteW(HWND Owner, const QString& Operation, const QString& File, const QString& Parameters,
                        const QString& Directory, int ShowCmd) {
  const TShellRequest request{Owner, Operation, File, Parameters, Directory, ShowCmd};
  if (shell_hook()) return shell_hook()(request);
  return open_with_desktop(request);
}

void SetShellHook(TShellHook Hook) {
  shell_hook() = std::move(Hook);
}
