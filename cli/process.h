#pragma once
// Runs another program and reads what it says: how the tool asks git about a
// work tree.

#include <optional>
#include <string>
#include <vector>

namespace quorvane_cli {

// Runs `arguments` (the program found on PATH, never through a shell; on
// Windows PATH's absolute folders alone, the program's name with ".exe"),
// with standard input and error on the null device, and gives what it wrote
// to standard output; nothing when it did not start or did not exit with 0.
[[nodiscard]] std::optional<std::string> program_output(const std::vector<std::string>& arguments);

}  // namespace quorvane_cli
