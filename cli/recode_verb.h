#pragma once
// The parts of quorvane-recode (Explorer's "Перекодировать в UTF-8") that need
// no system: how it calls quorvane-cli and what its message box says. The
// program itself, which gathers one selection from the instances Explorer
// starts, is recode_verb_main.cpp (Windows only).

#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"

namespace quorvane_verb {

using quorvane_cli::quoted_argument;

// The program's name and its arguments as one command line for CreateProcessW.
[[nodiscard]] std::wstring command_line(std::wstring_view program,
                                        const std::vector<std::wstring>& arguments);

// How the CLI is run on a selection: from the files' folder when they share
// one, so that its messages name them briefly.
struct CliRun {
  std::wstring folder;  // empty when the files lie in different folders
  std::vector<std::wstring> arguments;
};

// The run for full names, each once, in name order (case aside, as Explorer
// sorts them): the CLI reads each file's encoding itself, names each file it
// recodes, and takes every name after "--" as a file.
[[nodiscard]] CliRun cli_run_for(std::vector<std::wstring> files);

enum class BoxIcon { information, error };

struct Box {
  std::string text;  // UTF-8
  BoxIcon icon = BoxIcon::error;
};

// The message box for what the CLI printed (standard output and error in one
// stream, UTF-8) and its exit status: a headline, then its lines. Of many
// lines, the errors and warnings are kept before the rest, then the last
// line, which is its summary.
[[nodiscard]] Box box_for_cli(std::string_view output, unsigned long exit_status);

// The message box when quorvane-cli.exe could not be started at all.
[[nodiscard]] Box box_for_start_failure(std::string_view program, std::string_view reason);

// Message lines of the CLI shown at most in one box, besides its summary.
inline constexpr std::size_t kShownLines = 20;

}  // namespace quorvane_verb
