#pragma once
// What every part of Windows file access needs: handles, names as the system
// takes them (file_names_win32.cpp), what a file is, its lock, and opening an
// entry of a held folder. Not part of the core's public API.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "scripttext/files/file_access.h"

namespace scripttext::detail {

namespace fs = std::filesystem;

// The most one ReadFile or WriteFile call is asked to move.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
// 100 ns steps from 1601, where the system counts file times from, to 1970.
constexpr std::int64_t kStepsTo1970 = 116'444'736'000'000'000;

[[nodiscard]] int last_error() noexcept;

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) noexcept : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  ~Handle() { reset(); }
  explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  [[nodiscard]] HANDLE get() const noexcept { return handle_; }
  [[nodiscard]] HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void reset() noexcept {
    if (*this) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

[[nodiscard]] bool is_device_name(std::wstring_view name) noexcept;
[[nodiscard]] std::wstring full_name(const fs::path& file_name);
[[nodiscard]] std::wstring system_form(std::wstring full);
[[nodiscard]] std::wstring system_name(const fs::path& file_name);
[[nodiscard]] std::wstring final_name(HANDLE file, std::wstring link);

[[nodiscard]] FileIdentity identity_from(const BY_HANDLE_FILE_INFORMATION& info) noexcept;
[[nodiscard]] bool read_state(HANDLE file, FileState& state, DWORD* attributes = nullptr);
[[nodiscard]] bool lock_whole(HANDLE file, DWORD flags) noexcept;
void unlock_whole(HANDLE file) noexcept;
void close_locked(Handle& file) noexcept;
[[nodiscard]] bool is_link_tag(DWORD tag) noexcept;
[[nodiscard]] Handle open_entry(HANDLE folder, const fs::path& entry, ACCESS_MASK access, ULONG sharing,
                                ULONG options, DWORD& error);

}  // namespace scripttext::detail
