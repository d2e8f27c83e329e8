#pragma once
// Runs the files of a command line: on several threads where that helps, with
// the saves committed in batches, and the reports in the order of the paths.

#include <filesystem>
#include <span>

#include "cli/options.h"
#include "cli/paths.h"
#include "cli/report.h"

namespace quorvane_cli {

// Processes every file that a walk of `paths` gives, as the walk goes, and
// reports each to `reporter` in the walk's order, then what the walk left out.
void run_files(std::span<const std::filesystem::path> paths, const WalkRules& rules, const Options& options,
               Reporter& reporter);

}  // namespace quorvane_cli
