// quorvane-cli: recodes plugin scripts to UTF-8 with a signature and CR LF.

#include <csignal>
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/recode.h"

namespace {

using quorvane_cli::Options;

constexpr std::string_view program = "quorvane-cli";

enum ExitStatus { success = 0, some_file_failed = 1, usage_error = 2 };

void report_failure(std::string_view message) {
  std::cerr << program << ": " << message << '\n';
}

std::vector<quorvane_cli::RecodeJob> jobs_for(const Options& options) {
  std::vector<quorvane_cli::RecodeJob> jobs;
  for (const auto& input : options.inputs) jobs.push_back({input, options.output.value_or(input)});
  return jobs;
}

// Each file succeeds or fails on its own; a failure is reported and the next file goes on.
bool run_job(quorvane_cli::Recoder& recoder, const quorvane_cli::RecodeJob& job) {
  try {
    recoder.recode_file(job);
    return true;
  } catch (const std::exception& error) {
    report_failure(error.what());
    return false;
  }
}

int recode_all(const Options& options) {
  quorvane_cli::Recoder recoder;
  bool all_succeeded = true;
  for (const auto& job : jobs_for(options)) all_succeeded = run_job(recoder, job) && all_succeeded;
  return all_succeeded ? success : some_file_failed;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit then fails the write ("Stream write error") instead of killing us.
  std::signal(SIGXFSZ, SIG_IGN);

  const std::span<const char* const> arguments(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  const auto parsed = quorvane_cli::parse_options(arguments);
  if (!parsed.usage_error.empty()) {
    report_failure(parsed.usage_error);
    std::cerr << "Try '" << program << " --help' for more information.\n";
    return usage_error;
  }
  switch (parsed.options.action) {
    case Options::Action::help:
      std::cout << quorvane_cli::help_text();
      return success;
    case Options::Action::version:
      std::cout << program << ' ' << QUORVANE_VERSION << '\n';
      return success;
    case Options::Action::recode:
      break;
  }
  try {
    return recode_all(parsed.options);
  } catch (const std::exception& error) {
    report_failure(error.what());
    return some_file_failed;
  }
}
