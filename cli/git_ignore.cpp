#include "cli/git_ignore.h"

#include <algorithm>

#include "cli/process.h"
#include "scripttext/file_names.h"

namespace quorvane_cli {

std::vector<std::string> ignored_paths(std::string_view ls_files_output) {
  std::vector<std::string> paths;
  while (!ls_files_output.empty()) {
    const std::size_t end = std::min(ls_files_output.find('\0'), ls_files_output.size());
    paths.emplace_back(ls_files_output.substr(0, end));
    ls_files_output.remove_prefix(std::min(end + 1, ls_files_output.size()));
  }
  if (std::ranges::find(paths, "./") != paths.end()) return {};
  return paths;
}

std::vector<std::string> git_ignored_below(const std::filesystem::path& folder) {
  // No repository setting may start a program of its own for a question this small.
  const auto output =
      program_output({"git", "-c", "core.fsmonitor=false", "-C", scripttext::path_to_utf8(folder), "ls-files",
                      "-z", "--others", "--ignored", "--exclude-standard", "--directory"});
  return output ? ignored_paths(*output) : std::vector<std::string>();
}

}  // namespace quorvane_cli
