#pragma once
// Which files a run takes: the paths given, in their order, with each folder
// walked for scripts.

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quorvane_cli {

// ASCII letters made lower case: extensions are compared so.
[[nodiscard]] std::string lower_ascii(std::string text);

// A file named is taken whatever its extension; a folder gives its files whose
// extension is in `extensions` (lower case, compared without regard to case),
// sorted by name at each level, so that two runs list them alike. Hidden
// folders and symbolic links to folders are not entered. A folder that cannot
// be read is listed itself, for the run to fail alone.
[[nodiscard]] std::vector<std::filesystem::path> files_to_recode(std::span<const std::filesystem::path> paths,
                                                                 std::span<const std::string> extensions);

}  // namespace quorvane_cli
