#pragma once
// The tool's text output. Text is UTF-8 inside the program; a Windows console
// gets it as UTF-16, so that it shows right whatever the console's code page.
// Anywhere else (a file, a pipe, a terminal elsewhere) gets the UTF-8 bytes
// themselves, the same on every system.

#include <string_view>

namespace quorvane_cli {

enum class Stream { out, err };

void write_text(Stream stream, std::string_view utf8);

// Text from outside (a name, a line of a file) as it may reach a terminal:
// control characters, and those that reorder or hide text, as \u{XXXX}; bytes
// that are not UTF-8 as \xNN. Within quotes, a quote and a backslash get a
// backslash before them as well.
enum class Quoting { none, quoted };
[[nodiscard]] std::string printable(std::string_view utf8, Quoting quoting = Quoting::none);

}  // namespace quorvane_cli
