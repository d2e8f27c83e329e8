#pragma once
// Runs another program and reads what it says: how the tool asks git about a
// work tree.

#include <optional>
#include <string>
#include <vector>

namespace quorvane_cli {

// Runs `arguments` (the program found on PATH, never through a shell), with
// standard input and error on the null device, and gives what it wrote to
// standard output; nothing when it did not start or did not exit with 0.
// Windows: always nothing (the tool asks no program there).
[[nodiscard]] std::optional<std::string> program_output(const std::vector<std::string>& arguments);

}  // namespace quorvane_cli
