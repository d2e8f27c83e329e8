#pragma once
// Asks git how it checks a file out: a script committed in form still fails the
// check after a checkout that turned its CR LF into LF, and the user should be
// told that git did it, not the author.

#include <filesystem>
#include <string_view>

namespace quorvane_cli {

// Whether `git check-attr text eol` output for one file says that git writes
// the file with LF line breaks at checkout on this system: `text` is set or
// auto, and no `eol=crlf` keeps the CR.
[[nodiscard]] bool attributes_check_out_lf(std::string_view check_attr_output);

// Runs git on the file's folder; false when git, or a work tree around the
// file, is not there.
[[nodiscard]] bool git_checks_out_lf(const std::filesystem::path& file);

}  // namespace quorvane_cli
