// The shell's own "open" and the file names of the system.

#include "platform/common/backend.h"
#include "platform/paths.h"
#include "platform/win32/win32.h"

using platform::win32::wide;

namespace platform::backend {

std::intptr_t shell_execute(const TShellRequest& request) {
  // The system's call, not the overload for char16_t texts that the commands use.
  using Execute = HINSTANCE WINAPI(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
  static Execute* const execute = platform::win32::system_function<Execute>(L"shell32.dll", "ShellExecuteW");
  if (execute == nullptr) return 0;  // as the system answers when it has no memory
  HINSTANCE result =
      execute(request.Owner, wide(request.Operation.c_str()), wide(request.File.c_str()),
              wide(request.Parameters.c_str()), wide(request.Directory.c_str()), request.ShowCmd);
  return reinterpret_cast<std::intptr_t>(result);
}

}  // namespace platform::backend

namespace platform {

std::filesystem::path to_path(const UnicodeString& file_name) {
  return std::filesystem::path(std::wstring(wide(file_name.c_str()), file_name.size()));
}

}  // namespace platform
