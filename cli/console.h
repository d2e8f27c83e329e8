#pragma once
// The tool's text output. Text is UTF-8 inside the program; a Windows console
// gets it as UTF-16, so that it shows right whatever the console's code page.
// Anywhere else (a file, a pipe, a terminal elsewhere) gets the UTF-8 bytes
// themselves, the same on every system.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane_cli {

enum class Stream { out, err };

void write_text(Stream stream, std::string_view utf8);

// Text from outside (a name, a line of a file) as it may reach a terminal:
// control characters, and those that reorder or hide text, as \u{XXXX}; bytes
// that are not UTF-8 as \xNN. Within quotes, a quote and a backslash get a
// backslash before them as well, and a newline, a CR and a tab are \n, \r, \t.
enum class Quoting { none, quoted };
[[nodiscard]] std::string printable(std::string_view utf8, Quoting quoting = Quoting::none);

// Whether `printable` would leave the text as it is.
[[nodiscard]] bool is_plain(std::string_view utf8);

// A name as messages show it: as it is when plain, otherwise in double
// quotes with the escapes of `printable`, so that it never reaches a terminal raw.
[[nodiscard]] std::string shown_name(std::string_view utf8);

// `utf8` as a JSON string, quotes included. Control characters and those
// that reorder or hide text are escaped, so that the line is safe to show as
// well; a byte that is not UTF-8 becomes U+FFFD.
[[nodiscard]] std::string json_string(std::string_view utf8);

// Standard input is held whole until it is known to be good, and its recoded
// text beside it, up to twice as large: 256 MiB keeps both within a machine of
// 1 GB, and is still a hundred times the largest plugin script seen in the wild
// (about 1.4 MB). A larger tree goes by file names, which are read in pieces.
constexpr std::size_t kStandardInputMiB = 256;

// The whole of standard input, as bytes. Raises EFOpenError naming "-", and
// an Exception "standard input is larger than N MiB" once it holds more than
// `limit_mib` (a test gives a small one), without reading on.
[[nodiscard]] std::string read_standard_input(std::size_t limit_mib = kStandardInputMiB);

// Recoded bytes for standard output, exactly as they are (a Windows console
// gets them as text). Raises EWriteError naming "-".
void write_data(std::string_view bytes);

}  // namespace quorvane_cli
