#include <algorithm>

#include "platform/win32/win32.h"

namespace platform::win32 {

void* system_procedure(const wchar_t* library, const char* name) noexcept {
  HMODULE module = GetModuleHandleW(library);
  if (module == nullptr) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    const std::wstring path = std::wstring(folder, length) + L"\\" + library;
    module = LoadLibraryW(path.c_str());  // stays loaded for the rest of the run
  }
  return module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}

std::u16string window_text(HWND window) {
  // The length may be an overestimate; the copy says how much there is.
  const int length = GetWindowTextLengthW(window);
  std::u16string text(std::size_t(std::max(length, 0)) + 1, u'\0');
  const int copied = GetWindowTextW(window, wide(text.data()), int(text.size()));
  text.resize(std::size_t(std::max(copied, 0)));
  return text;
}

std::u16string full_path_name(const wchar_t* name) {
  std::u16string full(MAX_PATH, u'\0');
  for (;;) {
    const DWORD needed = GetFullPathNameW(name, DWORD(full.size()), wide(full.data()), nullptr);
    if (needed == 0) return reinterpret_cast<const char16_t*>(name);
    if (needed < full.size()) {
      full.resize(needed);
      return full;
    }
    full.resize(needed);  // too small: `needed` counts the terminating zero
  }
}

}  // namespace platform::win32
