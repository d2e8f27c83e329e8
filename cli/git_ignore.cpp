#include "cli/git_ignore.h"

#include <algorithm>
#include <string_view>

#include "cli/process.h"
#include "scripttext/files/file_names.h"

namespace quorvane_cli {

std::vector<std::string> git_ignored_below(const std::filesystem::path& folder) {
  // No repository setting may start a program of its own for a question this small.
  const auto output =
      program_output({"git", "-c", "core.fsmonitor=false", "-C", scripttext::path_to_utf8(folder), "ls-files",
                      "-z", "--others", "--ignored", "--exclude-standard", "--directory"});
  std::vector<std::string> paths;
  if (!output) return paths;
  for (std::string_view rest = *output; !rest.empty();) {
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    paths.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return paths;
}

}  // namespace quorvane_cli
