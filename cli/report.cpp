#include "cli/report.h"

#include <string>
#include <string_view>

#include "cli/console.h"
#include "scripttext/file_names.h"

namespace quorvane_cli {

namespace {

constexpr std::string_view kProgram = "quorvane-cli";

[[nodiscard]] std::string_view status_text(FileStatus status, bool dry_run) {
  switch (status) {
    case FileStatus::recoded:
      return "recoded";
    case FileStatus::in_form:
      return "already in form";
    case FileStatus::would_recode:
      return dry_run ? "would be recoded" : "not in form";
    case FileStatus::failed:
      return "failed";
  }
  return {};
}

void say_error(std::string_view message) {
  write_text(Stream::err, std::string(kProgram) + ": " + std::string(message) + "\n");
}

}  // namespace

Reporter::Reporter(const Options& options) : options_(options) {}

void Reporter::report(const FileResult& result) {
  const bool quiet = options_.verbosity == Options::Verbosity::quiet;
  if (!quiet)
    for (const std::string& warning : result.warnings) say_error(warning);
  if (result.status == FileStatus::failed) {
    ++failed_;
    if (result.unreadable) ++unreadable_;
    if (result.error) say_error(result.error->message);
    return;
  }
  if (result.status == FileStatus::in_form)
    ++in_form_;
  else
    ++changed_;
  const bool worth_a_line = options_.verbosity == Options::Verbosity::verbose || options_.dry_run ||
                            result.status == FileStatus::would_recode;
  if (worth_a_line && !quiet) {
    const std::string name = printable(scripttext::path_to_utf8(result.path));
    write_text(Stream::out, name + ": " + std::string(status_text(result.status, options_.dry_run)) + "\n");
  }
}

void Reporter::finish() {
  if (options_.verbosity == Options::Verbosity::quiet) return;
  const std::string failures = std::to_string(failed_) + " failed\n";
  if (options_.check) {
    write_text(Stream::err, std::to_string(in_form_) + " in form, " + std::to_string(changed_) +
                                " would be recoded, " + failures);
    return;
  }
  write_text(Stream::err, std::to_string(changed_) +
                              (options_.dry_run ? " would be recoded, " : " recoded, ") +
                              std::to_string(in_form_) + " already in form, " + failures);
}

int Reporter::exit_status() const {
  if (options_.check) return failed_ != 0 ? kUnreadable : changed_ != 0 ? kSomeFailed : kSuccess;
  return failed_ != 0 ? kSomeFailed : kSuccess;
}

}  // namespace quorvane_cli
