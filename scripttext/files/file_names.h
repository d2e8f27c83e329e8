#pragma once
// File names and text cross between UTF-8 and the system's own form here, and
// only here. No conversion ever goes through the ANSI code page: on Windows a
// path holds UTF-16, elsewhere the bytes that the file system stores.

#include <filesystem>
#include <string>
#include <string_view>

namespace scripttext {

// A name given as UTF-8 (a command line, a test) as the system's path.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view utf8);

// A path as UTF-8, for messages. On Windows an unpaired surrogate in a name
// becomes U+FFFD; elsewhere the bytes are passed on as they are.
[[nodiscard]] std::string path_to_utf8(const std::filesystem::path& path);

// UTF-8 text (a message, a name) as UTF-16 for the window or a console; each
// byte that starts no well-formed sequence becomes U+FFFD.
[[nodiscard]] std::u16string utf16_from_utf8_replacing(std::string_view utf8);

// UTF-16 text (a system message, an argument) as UTF-8; an unpaired surrogate
// becomes U+FFFD.
[[nodiscard]] std::string utf8_from_utf16(std::u16string_view text);
#ifdef _WIN32
[[nodiscard]] std::string utf8_from_utf16(std::wstring_view text);
#endif

namespace detail {

// A name for a new temporary file beside `target`, in the same folder: the
// target's own name between "." and ".qv-" plus six random letters while that
// fits in one name, else ".qv-" and the letters alone.
[[nodiscard]] std::filesystem::path temporary_name_beside(const std::filesystem::path& target);

}  // namespace detail
}  // namespace scripttext
