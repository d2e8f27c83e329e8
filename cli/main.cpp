// quorvane-cli: recodes plugin scripts to UTF-8 with a signature and CR LF.

#include <algorithm>
#include <csignal>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "cli/paths.h"
#include "cli/report.h"
#include "cli/run.h"
#include "scripttext/errors.h"
#include "scripttext/files/file_access.h"
#include "scripttext/files/file_names.h"

namespace {

using quorvane_cli::Options;
using quorvane_cli::Stream;
using quorvane_cli::write_text;

constexpr std::string_view program = "quorvane-cli";

void report_failure(std::string_view message) {
  write_text(Stream::err, std::string(program) + ": " + std::string(message) + "\n");
}

int recode_all(const Options& options) {
  quorvane_cli::Reporter reporter(options);
  const quorvane_cli::WalkRules rules{options.extensions, options.follow_symlinks, options.exclude,
                                      options.git_ignore};
  quorvane_cli::run_files(options.inputs, rules, options, reporter);
  reporter.finish();
  return reporter.exit_status();
}

// Everything after the program's name, as UTF-8.
int run(std::span<const char* const> arguments) {
  const auto parsed = quorvane_cli::parse_options(arguments);
  if (!parsed.usage_error.empty()) {
    report_failure(parsed.usage_error);
    write_text(Stream::err, "Try '" + std::string(program) + " --help' for more information.\n");
    return quorvane_cli::kUsageError;
  }
  switch (parsed.options.action) {
    case Options::Action::help:
      write_text(Stream::out, quorvane_cli::help_text());
      return quorvane_cli::kSuccess;
    case Options::Action::version:
      write_text(Stream::out, std::string(program) + " " + QUORVANE_VERSION + "\n");
      return quorvane_cli::kSuccess;
    case Options::Action::list_encodings:
      write_text(Stream::out, quorvane_cli::encodings_text());
      return quorvane_cli::kSuccess;
    case Options::Action::recode:
      break;
  }
  try {
    return recode_all(parsed.options);
  } catch (const std::exception& error) {
    report_failure(error.what());
    return parsed.options.check ? quorvane_cli::kUnreadable : quorvane_cli::kSomeFailed;
  }
}

}  // namespace

#ifdef _WIN32

// The arguments arrive as UTF-16 and are made UTF-8 once, here.
int wmain(int argc, wchar_t** argv) {
  // An interrupted save leaves no temporary file behind.
  scripttext::remove_temporary_file_on_signals();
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
