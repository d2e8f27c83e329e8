// Names and messages on Windows.
//
// Names. Every name is expanded by GetFullPathNameW first; a name that begins
// with \\?\ or \\.\ is taken exactly as given. A full name longer than
// MAX_PATH - 1 goes to the system with \\?\ (\\?\UNC\ for a share) in front;
// messages show the full name without that prefix.

#include <windows.h>

#include <string>
#include <string_view>

#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"
#include "scripttext/files/file_handles_win32_internal.h"
#include "scripttext/files/file_names.h"

namespace scripttext::detail {
namespace {

// The longest full name that the system takes without \\?\ in front.
constexpr std::size_t kMaxPlainName = MAX_PATH - 1;

[[nodiscard]] bool is_separator(wchar_t c) noexcept {
  return c == L'\\' || c == L'/';
}

// \\?\: the system takes the rest as it is, with no expansion at all.
[[nodiscard]] bool is_verbatim_name(std::wstring_view name) noexcept {
  return name.starts_with(LR"(\\?\)");
}

}  // namespace

// \\.\ (or //./): the device namespace, where pipes and devices live.
[[nodiscard]] bool is_device_name(std::wstring_view name) noexcept {
  return name.size() >= 4 && is_separator(name[0]) && is_separator(name[1]) && name[2] == L'.' &&
         is_separator(name[3]);
}

// The name as GetFullPathNameW expands it against the current folder.
[[nodiscard]] std::wstring full_name(const fs::path& file_name) {
  const std::wstring& given = file_name.native();
  if (given.empty() || is_verbatim_name(given) || is_device_name(given)) return given;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return given;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the room needed, with the terminating zero
  }
}

// The form of a full name that the system is called with.
[[nodiscard]] std::wstring system_form(std::wstring full) {
  if (full.size() <= kMaxPlainName || is_verbatim_name(full) || is_device_name(full)) return full;
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  const bool has_drive = full.size() >= 3 && full[1] == L':' && full[2] == L'\\';
  return has_drive ? LR"(\\?\)" + full : full;
}

[[nodiscard]] std::wstring system_name(const fs::path& file_name) {
  return system_form(full_name(file_name));
}

// The file a symbolic link leads to, by the open handle; the link's own name
// when the system cannot tell.
[[nodiscard]] std::wstring final_name(HANDLE file, std::wstring link) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return link;
    if (length < name.size()) {
      name.resize(length);
      return name;
    }
    name.resize(length);
  }
}

}  // namespace scripttext::detail

namespace scripttext {

using namespace detail;

namespace {

// The system's own message texts are cut at this many UTF-16 units.
constexpr DWORD kMaxMessage = 256;

}  // namespace

std::string full_path_for_message(const fs::path& file_name) {
  return utf8_from_utf16(full_name(file_name));
}

std::string detail::system_message(int error_code) {
  wchar_t text[kMaxMessage];
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(error_code), 0, text, kMaxMessage, nullptr);
  if (length == 0) return "Unknown error " + std::to_string(error_code);
  return utf8_from_utf16(std::wstring_view(text, length));
}

}  // namespace scripttext
