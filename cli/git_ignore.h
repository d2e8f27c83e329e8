#pragma once
// Asks git which files of a folder it ignores, so that a walk inside a work
// tree leaves out builds, backups and the like, as git itself does.

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane_cli {

// The paths below `folder` that git ignores, as `git ls-files --others
// --ignored --exclude-standard --directory` run there lists them: relative to
// it, "/" between names, a folder's with "/" at its end (git names a folder
// alone when all it holds is ignored, and a folder ignored as a whole by what
// lies above it as "./", which names nothing below it). Tracked files are
// never among them. Nothing outside a work tree, or without git.
[[nodiscard]] std::vector<std::string> git_ignored_below(const std::filesystem::path& folder);

}  // namespace quorvane_cli
