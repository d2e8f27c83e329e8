#pragma once
// The command line: what to do, and on which files.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvane_cli {

struct Options {
  enum class Action { recode, help, version };
  Action action = Action::recode;
  std::vector<std::filesystem::path> inputs;
  std::optional<std::filesystem::path> output;  // -o: one input written elsewhere
};

// Either the options, or why the command line makes no sense.
struct ParsedOptions {
  Options options;
  std::string usage_error;  // empty when the command line is sound
};

// The arguments are UTF-8, on every system.
[[nodiscard]] ParsedOptions parse_options(std::span<const char* const> arguments);

[[nodiscard]] std::string help_text();

}  // namespace quorvane_cli
