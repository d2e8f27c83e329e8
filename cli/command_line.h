#pragma once
// Windows command lines, for the programs that start others (the tool running
// git, the Explorer verb running the tool, tests running the tool). No system
// calls, so it is tested on every system.

#include <string>
#include <string_view>

namespace quorvane_cli {

// One argument written so that CommandLineToArgvW and the C run-time library
// read it back as it was: quoted when empty or holding a space, tab, line
// break or quote; backslashes doubled only before a quote, the closing one
// included.
[[nodiscard]] inline std::wstring quoted_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes stand for themselves unless a quote follows them.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(2 * backslashes, L'\\');
  quoted += L'"';
  return quoted;
}

}  // namespace quorvane_cli
