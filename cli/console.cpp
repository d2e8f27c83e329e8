/*
 * Escapes text for terminals and for JSON, and moves bytes through the standard streams. Both
 * escapers walk the text one code point at a time and share the same character tests, differing
 * only in how they write the result. The two platform readers supply just a piece reader;
 * read_to_end does the looping and enforces the limit. On Windows the writers first ask whether
 * the handle is a console, which gets UTF-16, while other handles get the bytes unchanged. The
 * writers escape nothing, so text from outside has to go through the escapers first.
 */
#include "cli/console.h"

#include <algorithm>
#include <string>

#include "scripttext/codec/utf8.h"
#include "scripttext/errors.h"
#include "scripttext/files/file_names.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <string>
#else
#include <cerrno>
#include <cstdio>
#include <iostream>
#endif

namespace quorvane_cli {

namespace {

// Newline, CR and tab match too, so callers that want their short forms must ask short_escape
// first. Every match lies below 0x10000, which is why four hex digits are enough for the escapes.
[[nodiscard]] bool hides_or_reorders(char32_t c) noexcept {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Always gives exactly `digits` digits, highest first, and drops any higher bits: hex(0x1B, 4)
// shifts by 12, 8, 4 and 0 and gives "001B".
[[nodiscard]] std::string hex(unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  return text;
}

[[nodiscard]] const char* short_escape(char32_t c) noexcept {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

// Standard input in pieces from `read_piece`, which gives 0 at its end, up to
// its end or to just past the limit.
template <typename ReadPiece>
[[nodiscard]] std::string read_to_end(std::size_t limit_mib, ReadPiece read_piece) {
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  const std::size_t limit = limit_mib << 20;
  std::string bytes;
  for (;;) {
    // `held` never exceeds the limit here, so the size asked for below is at least 1; a request
    // for 0 bytes would look like the end of input. With a limit of 1 MiB, 16 full pieces hold
    // 1048576 bytes and the next request is for a single byte.
    const std::size_t held = bytes.size();
    // One byte past the limit tells an input of exactly its size from a larger one.
    bytes.resize(held + std::min(kPiece, limit + 1 - held));
    const std::size_t got = read_piece(bytes.data() + held, bytes.size() - held);
    // Cuts off the unfilled tail, since a read may return less than was asked for.
    bytes.resize(held + got);
    if (got == 0) return bytes;
    if (bytes.size() > limit)
      throw scripttext::Exception("standard input is larger than " + std::to_string(limit_mib) + " MiB");
  }
}

}  // namespace

// Compares with the unquoted form, so a quote or a backslash alone still counts as plain.
bool is_plain(std::string_view utf8) {
  return printable(utf8) == utf8;
}

std::string shown_name(std::string_view utf8) {
  if (is_plain(utf8)) return std::string(utf8);
  std::string quoted = "\"";  // appended to, not prefixed: GCC 12 takes a prefix for an overlapping copy
  quoted += printable(utf8, Quoting::quoted);
  return quoted + "\"";
}

std::string json_string(std::string_view utf8) {
  std::string text = "\"";
  while (!utf8.empty()) {
    const auto [c, length] = scripttext::first_code_point(utf8);
    // Length 0 marks a byte that starts no valid character. Dropping just that one byte keeps the
    // loop moving and lets decoding resume at the next.
    if (length == 0) {
      text += "\\uFFFD";
      utf8.remove_prefix(1);
      continue;
    }
    if (c == '"' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (short_escape(c)) {
      text += short_escape(c);
    } else if (hides_or_reorders(c)) {
      text += "\\u" + hex(c, 4);
    } else {
      text += utf8.substr(0, length);
    }
    utf8.remove_prefix(length);
  }
  return text + "\"";
}

std::string printable(std::string_view utf8, Quoting quoting) {
  std::string text;
  while (!utf8.empty()) {
    const auto [c, length] = scripttext::first_code_point(utf8);
    if (length == 0) {
      text += "\\x" + hex(static_cast<unsigned char>(utf8[0]), 2);
      utf8.remove_prefix(1);
      continue;
    }
    if (quoting == Quoting::quoted && short_escape(c)) {
      text += short_escape(c);
    } else if (hides_or_reorders(c)) {
      text += "\\u{" + hex(c, 4) + "}";
    } else {
      if (quoting == Quoting::quoted && (c == '"' || c == '\\')) text += '\\';
      text += utf8.substr(0, length);
    }
    utf8.remove_prefix(length);
  }
  return text;
}

#ifdef _WIN32

namespace {

// Pieces small enough for any console or pipe call.
constexpr std::size_t kMaxPiece = 1 << 16;

// wchar_t is 16 bits wide on Windows, so the units are copied one for one.
std::wstring utf16_from_utf8(std::string_view utf8) {
  const std::u16string text = scripttext::utf16_from_utf8_replacing(utf8);
  return {text.begin(), text.end()};
}

void write_console(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min(text.size(), kMaxPiece));
    // Stopping on a count of 0 keeps a call that succeeds without progress from looping forever.
    if (!::WriteConsoleW(console, text.data(), piece, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

[[nodiscard]] bool write_bytes(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min(bytes.size(), kMaxPiece));
    if (!::WriteFile(file, bytes.data(), piece, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

void write_text(Stream stream, std::string_view utf8) {
  const HANDLE handle = ::GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  // GetConsoleMode fails for files and pipes, which makes it the test for a console.
  if (::GetConsoleMode(handle, &mode)) {
    write_console(handle, utf16_from_utf8(utf8));
  } else {
    (void)write_bytes(handle, utf8);  // a message that cannot be written has nowhere else to go
  }
}

std::string read_standard_input(std::size_t limit_mib) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE)
    throw scripttext::EFOpenError("-", ERROR_INVALID_HANDLE);
  return read_to_end(limit_mib, [input](char* buffer, std::size_t size) -> std::size_t {
    DWORD got = 0;
    if (!::ReadFile(input, buffer, static_cast<DWORD>(std::min(size, kMaxPiece)), &got, nullptr)) {
      const DWORD error = ::GetLastError();
      // ReadFile reports a pipe closed at its writing end as an error; returning 0 makes
      // read_to_end take it as the normal end.
      if (error == ERROR_BROKEN_PIPE) return 0;  // the writer is done
      throw scripttext::EFOpenError("-", static_cast<int>(error));
    }
    return got;
  });
}

void write_data(std::string_view bytes) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (output != nullptr && output != INVALID_HANDLE_VALUE && ::GetConsoleMode(output, &mode)) {
    write_console(output, utf16_from_utf8(bytes));
    return;
  }
  if (output == nullptr || output == INVALID_HANDLE_VALUE || !write_bytes(output, bytes))
    throw scripttext::EWriteError("-", static_cast<int>(::GetLastError()));
}

#else

void write_text(Stream stream, std::string_view utf8) {
  std::ostream& os = stream == Stream::out ? std::cout : std::cerr;
  os.write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
  os.flush();
}

// Whatever standard input is (a pipe, a file, a terminal, /dev/null) is read
// to its end: the user chose it.
std::string read_standard_input(std::size_t limit_mib) {
  return read_to_end(limit_mib, [](char* buffer, std::size_t size) {
    const std::size_t got = std::fread(buffer, 1, size, stdin);
    // A short count alone may just be the end of input; only ferror tells a failure from it.
    if (got < size && std::ferror(stdin)) throw scripttext::EFOpenError("-", errno);
    return got;
  });
}

void write_data(std::string_view bytes) {
  std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::cout.flush();
  // Checked after the flush, because a buffered write may fail only once its bytes leave the
  // buffer.
  if (!std::cout) throw scripttext::EWriteError("-", errno);
}

#endif

}  // namespace quorvane_cli
