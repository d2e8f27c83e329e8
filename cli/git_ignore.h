#pragma once
// Asks git which files of a folder it ignores, so that a walk inside a work
// tree leaves out builds, backups and the like, as git itself does.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane_cli {

// The paths that `git ls-files -z --others --ignored --exclude-standard
// --directory` lists, as they are: relative to the folder it ran in, "/"
// between names, a folder's with "/" at its end (git names a folder when all
// it holds is ignored). A folder that git ignores whole ("./") gives nothing:
// the user named it, so it is walked as if git had not been asked.
[[nodiscard]] std::vector<std::string> ignored_paths(std::string_view ls_files_output);

// The same, from git run in `folder`; nothing outside a work tree, without
// git, or on Windows. Tracked files are never among them.
[[nodiscard]] std::vector<std::string> git_ignored_below(const std::filesystem::path& folder);

}  // namespace quorvane_cli
