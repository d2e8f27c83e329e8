// Wildcards expanded over the folder's listing, as Windows tools do.

#include <windows.h>

#include "cli/wildcards.h"
#include "scripttext/files/file_names.h"

namespace quorvane_cli {
namespace {

namespace fs = std::filesystem;

[[nodiscard]] std::u16string as_utf16(std::wstring_view text) {
  return {text.begin(), text.end()};
}

[[nodiscard]] std::wstring as_wide(std::u16string_view text) {
  return {text.begin(), text.end()};
}

// In the invariant locale, as names are compared on Windows: the user's
// language (Turkish i) must not decide which files a pattern takes.
[[nodiscard]] std::u16string upper_case(std::u16string_view text) {
  if (text.empty()) return {};
  const std::wstring wide = as_wide(text);
  std::wstring upper(wide.size(), L'\0');
  const int size = static_cast<int>(wide.size());
  const int written = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), size, upper.data(),
                                      size, nullptr, nullptr, 0);
  return written == size ? as_utf16(upper) : std::u16string(text);
}

class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::FindClose(handle_);
  }
  [[nodiscard]] HANDLE get() const noexcept { return handle_; }

 private:
  HANDLE handle_;
};

[[nodiscard]] HANDLE find_first(const std::wstring& search, WIN32_FIND_DATAW& entry) {
  // Without the short 8.3 names, which would let "*.sma" take "x.smax" (X~1.SMA).
  HANDLE found =
      ::FindFirstFileExW(search.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  // Vista knows no FindExInfoBasic; the short names it then gives are never looked at.
  if (found == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_INVALID_PARAMETER) {
    found = ::FindFirstFileExW(search.c_str(), FindExInfoStandard, &entry, FindExSearchNameMatch, nullptr, 0);
  }
  return found;
}

// The entries that `dir` shows without /A: hidden and system ones are left
// out, as a user who lists the folder never sees them. Empty when the folder
// cannot be listed whole.
[[nodiscard]] std::vector<std::u16string> visible_entries(std::u16string_view folder) {
  WIN32_FIND_DATAW entry{};
  const FindHandle found(find_first(as_wide(folder) + L"*", entry));
  if (found.get() == INVALID_HANDLE_VALUE) return {};
  std::vector<std::u16string> names;
  do {
    if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0) {
      names.push_back(as_utf16(entry.cFileName));
    }
  } while (::FindNextFileW(found.get(), &entry));
  if (::GetLastError() != ERROR_NO_MORE_FILES) return {};
  return names;
}

}  // namespace

std::vector<fs::path> expanded_argument(std::string_view utf8) {
  const fs::path given = scripttext::path_from_utf8(utf8);
  const auto pattern = wildcard_pattern(as_utf16(given.native()));
  if (!pattern || ::GetFileAttributesW(given.c_str()) != INVALID_FILE_ATTRIBUTES) return {given};
  const std::vector<std::u16string> names =
      matching_names(pattern->pattern, visible_entries(pattern->folder), upper_case);
  if (names.empty()) return {given};
  std::vector<fs::path> paths;
  paths.reserve(names.size());
  for (const std::u16string& name : names) paths.emplace_back(as_wide(pattern->folder + name));
  return paths;
}

}  // namespace quorvane_cli
