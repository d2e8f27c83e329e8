#pragma once
// The system's headers as the Win32 backend includes them, and the helpers
// that all of its parts share. Only the backend and its tests include this.

#ifndef UNICODE
#define UNICODE  // the system's macros (IDC_ARROW...) in their UTF-16 form
#endif
#include <windows.h>
// After windows.h, which they need.
#include <cderr.h>
#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/system.h"

namespace platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 in both spellings");

// The window's texts are UTF-16 as char16_t; the system spells the same units wchar_t.
[[nodiscard]] inline const wchar_t* wide(const char16_t* text) noexcept {
  return reinterpret_cast<const wchar_t*>(text);
}
[[nodiscard]] inline wchar_t* wide(char16_t* text) noexcept {
  return reinterpret_cast<wchar_t*>(text);
}

// A resource name from the form description (ASCII) as the system takes it.
[[nodiscard]] inline std::wstring resource_name(std::string_view name) {
  return {name.begin(), name.end()};
}

// The module whose resources hold the pictures and the icon: the program itself.
[[nodiscard]] inline HINSTANCE program_instance() noexcept {
  return GetModuleHandleW(nullptr);
}

// A function of a system DLL, which is loaded from the system's folder on
// first use; nullptr where the system lacks it. The DLLs that only a dialog
// or the shell needs load this way, so that start-up does not wait for them.
[[nodiscard]] void* system_procedure(const wchar_t* library, const char* name) noexcept;
template <class Function>
[[nodiscard]] Function* system_function(const wchar_t* library, const char* name) noexcept {
  // The cast between function pointer types is how GetProcAddress is used.
  return reinterpret_cast<Function*>(system_procedure(library, name));
}

// The whole text of a window or control.
[[nodiscard]] std::u16string window_text(HWND window);

// A file's full name from one relative to the current folder; the name as it
// is where the system cannot make one, so that opening it says why.
[[nodiscard]] std::u16string full_path_name(const wchar_t* name);

// Owns one GDI object and deletes it.
template <class Handle>
class GdiObject {
 public:
  GdiObject() = default;
  explicit GdiObject(Handle handle) noexcept : handle_(handle) {}
  GdiObject(GdiObject&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  GdiObject& operator=(GdiObject&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  ~GdiObject() { reset(); }

  [[nodiscard]] Handle get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }
  void reset(Handle handle = nullptr) noexcept {
    if (handle_ != nullptr) DeleteObject(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = nullptr;
};

// Owns one icon and destroys it.
class IconHandle {
 public:
  IconHandle() = default;
  explicit IconHandle(HICON icon) noexcept : icon_(icon) {}
  IconHandle(IconHandle&& other) noexcept : icon_(std::exchange(other.icon_, nullptr)) {}
  IconHandle& operator=(IconHandle&& other) noexcept {
    if (this != &other) {
      if (icon_ != nullptr) DestroyIcon(icon_);
      icon_ = std::exchange(other.icon_, nullptr);
    }
    return *this;
  }
  IconHandle(const IconHandle&) = delete;
  IconHandle& operator=(const IconHandle&) = delete;
  ~IconHandle() {
    if (icon_ != nullptr) DestroyIcon(icon_);
  }
  [[nodiscard]] HICON get() const noexcept { return icon_; }

 private:
  HICON icon_ = nullptr;
};

}  // namespace platform::win32
