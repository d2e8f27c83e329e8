#pragma once
// Runs the files of a command line: on several threads where that helps, with
// the saves committed in batches, and the reports in the order of the paths.

#include <filesystem>
#include <vector>

#include "cli/options.h"
#include "cli/paths.h"
#include "cli/report.h"

namespace quorvane_cli {

// Processes every file and reports each to `reporter`, in the order given.
void run_files(const std::vector<ListedFile>& files, const Options& options, Reporter& reporter);

}  // namespace quorvane_cli
