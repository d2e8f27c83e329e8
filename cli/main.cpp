// quorvane-cli: recodes plugin scripts to UTF-8 with a signature and CR LF.

#include <algorithm>
#include <csignal>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "cli/recode.h"
#include "cli/refusal.h"
#include "scripttext/errors.h"
#include "scripttext/file_access.h"
#include "scripttext/file_names.h"

namespace {

using quorvane_cli::Options;
using quorvane_cli::Stream;
using quorvane_cli::write_text;

constexpr std::string_view program = "quorvane-cli";

enum ExitStatus { success = 0, some_file_failed = 1, usage_error = 2 };

void report_failure(std::string_view message) {
  write_text(Stream::err, std::string(program) + ": " + std::string(message) + "\n");
}

std::vector<quorvane_cli::RecodeJob> jobs_for(const Options& options) {
  std::vector<quorvane_cli::RecodeJob> jobs;
  for (const auto& input : options.inputs) jobs.push_back({input, options.output.value_or(input)});
  return jobs;
}

// The refusal of a file that is not text in its encoding, with what detection
// makes of the file when it can be read whole again (a pipe cannot).
std::string refusal(const quorvane_cli::RecodeJob& job, const scripttext::EncodingFault& fault,
                    bool detecting) {
  const std::string name = scripttext::path_to_utf8(job.input);
  try {
    const scripttext::FileBytes bytes = scripttext::read_whole_file(job.input);
    return quorvane_cli::refusal_message(name, fault, bytes.view(), detecting);
  } catch (const scripttext::Exception&) {
    return quorvane_cli::refusal_message(name, fault, std::nullopt, detecting);
  }
}

// Each file succeeds or fails on its own; a failure is reported and the next file goes on.
bool run_job(quorvane_cli::Recoder& recoder, const quorvane_cli::RecodeJob& job, const Options& options) {
  try {
    const quorvane_cli::Recoded recoded = recoder.recode_file(job, options.from);
    if (recoded.repair) {
      report_failure(
          quorvane_cli::double_encoding_warning(scripttext::path_to_utf8(job.input), *recoded.repair));
    }
    return true;
  } catch (const scripttext::EEncodingError& error) {
    report_failure(refusal(job, error.fault(), options.from.detect));
    return false;
  } catch (const std::exception& error) {
    report_failure(error.what());
    return false;
  }
}

int recode_all(const Options& options) {
  quorvane_cli::Recoder recoder;
  bool all_succeeded = true;
  for (const auto& job : jobs_for(options)) all_succeeded = run_job(recoder, job, options) && all_succeeded;
  return all_succeeded ? success : some_file_failed;
}

// Everything after the program's name, as UTF-8.
int run(std::span<const char* const> arguments) {
  const auto parsed = quorvane_cli::parse_options(arguments);
  if (!parsed.usage_error.empty()) {
    report_failure(parsed.usage_error);
    write_text(Stream::err, "Try '" + std::string(program) + " --help' for more information.\n");
    return usage_error;
  }
  switch (parsed.options.action) {
    case Options::Action::help:
      write_text(Stream::out, quorvane_cli::help_text());
      return success;
    case Options::Action::version:
      write_text(Stream::out, std::string(program) + " " + QUORVANE_VERSION + "\n");
      return success;
    case Options::Action::list_encodings:
      write_text(Stream::out, quorvane_cli::encodings_text());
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

}  // namespace

#ifdef _WIN32

// The arguments arrive as UTF-16 and are made UTF-8 once, here.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> utf8;
  for (int i = 1; i < argc; ++i) utf8.push_back(scripttext::utf8_from_utf16(std::wstring_view(argv[i])));
  std::vector<const char*> arguments(utf8.size());
  std::ranges::transform(utf8, arguments.begin(),
                         [](const std::string& argument) { return argument.c_str(); });
  return run(arguments);
}

#else

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A file-size limit then fails the write ("Stream write error: ...") instead of killing us.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // An interrupted save leaves no temporary file behind.
  scripttext::remove_temporary_file_on_signals();
  return run(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
}

#endif
