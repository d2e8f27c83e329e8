#include "cli/console.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#else
#include <iostream>
#endif

namespace quorvane_cli {

#ifdef _WIN32

namespace {

// Pieces small enough for any console or pipe call.
constexpr std::size_t kMaxPiece = 1 << 16;

std::wstring utf16_from_utf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  std::wstring wide(
      static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

void write_console(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min(text.size(), kMaxPiece));
    if (!::WriteConsoleW(console, text.data(), piece, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

void write_bytes(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min(bytes.size(), kMaxPiece));
    if (!::WriteFile(file, bytes.data(), piece, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace

void write_text(Stream stream, std::string_view utf8) {
  const HANDLE handle = ::GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    write_console(handle, utf16_from_utf8(utf8));
  } else {
    write_bytes(handle, utf8);
  }
}

#else

void write_text(Stream stream, std::string_view utf8) {
  std::ostream& os = stream == Stream::out ? std::cout : std::cerr;
  os.write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
  os.flush();
}

#endif

}  // namespace quorvane_cli
