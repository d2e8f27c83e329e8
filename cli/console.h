#pragma once
// The tool's text output. Text is UTF-8 inside the program; a Windows console
// gets it as UTF-16, so that it shows right whatever the console's code page.
// Anywhere else (a file, a pipe, a terminal elsewhere) gets the UTF-8 bytes
// themselves, the same on every system.

#include <string_view>

namespace quorvane_cli {

enum class Stream { out, err };

void write_text(Stream stream, std::string_view utf8);

}  // namespace quorvane_cli
