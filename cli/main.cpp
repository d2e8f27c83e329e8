// quorvane-cli: recodes plugin scripts to UTF-8 with a signature and CR LF.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "cli/paths.h"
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

// Under --check, some_file_failed means that some file would be recoded.
enum ExitStatus { success = 0, some_file_failed = 1, usage_error = 2, unreadable = 3 };

void report_failure(std::string_view message) {
  write_text(Stream::err, std::string(program) + ": " + std::string(message) + "\n");
}

// "-" is standard input, written to standard output unless -o says otherwise.
quorvane_cli::RecodeJob job_for(const std::filesystem::path& input, const Options& options) {
  if (input == "-") return {"/dev/stdin", options.output.value_or("/dev/stdout"), options.keep_date};
  return {input, options.output.value_or(input), options.keep_date};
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

// What one file's run prints, held until the files before it have printed theirs.
struct FileReport {
  std::string out;
  std::string err;
  std::optional<quorvane_cli::Outcome> outcome;  // none when the file failed

  void say(const Options& options, std::string_view line) {
    if (options.verbosity != Options::Verbosity::quiet) out += std::string(line) + "\n";
  }
  void fail(std::string_view message) { err += std::string(program) + ": " + std::string(message) + "\n"; }
};

[[nodiscard]] std::string_view outcome_text(quorvane_cli::Outcome outcome, bool dry_run) {
  switch (outcome) {
    case quorvane_cli::Outcome::written:
      return "recoded";
    case quorvane_cli::Outcome::already_recoded:
      return "already in form";
    case quorvane_cli::Outcome::would_recode:
      return dry_run ? "would be recoded" : "not in form";
  }
  return {};
}

// What a run does to one file: recode it, or, writing nothing, look at it.
quorvane_cli::Recoded process(quorvane_cli::Recoder& recoder, const quorvane_cli::RecodeJob& job,
                              const Options& options) {
  if (options.check || options.dry_run) return recoder.check_file(job.input, options.from);
  return recoder.recode_file(job, options.from);
}

// Each file succeeds or fails on its own; a failure is reported and the next file goes on.
FileReport run_job(quorvane_cli::Recoder& recoder, const quorvane_cli::RecodeJob& job,
                   const Options& options) {
  FileReport report;
  const std::string name = quorvane_cli::printable(scripttext::path_to_utf8(job.input));
  try {
    const quorvane_cli::Recoded recoded = process(recoder, job, options);
    if (recoded.repair && options.verbosity != Options::Verbosity::quiet) {
      report.fail(
          quorvane_cli::double_encoding_warning(scripttext::path_to_utf8(job.input), *recoded.repair));
    }
    const bool worth_a_line = options.verbosity == Options::Verbosity::verbose ||
                              (recoded.outcome == quorvane_cli::Outcome::would_recode && !options.dry_run) ||
                              options.dry_run;
    if (worth_a_line)
      report.say(options, name + ": " + std::string(outcome_text(recoded.outcome, options.dry_run)));
    report.outcome = recoded.outcome;
  } catch (const scripttext::EEncodingError& error) {
    report.fail(refusal(job, error.fault(), options.from.detect));
  } catch (const std::exception& error) {
    report.fail(error.what());
  }
  return report;
}

// Runs the files on `jobs` threads, each with its own Recoder, and prints the
// reports in the order of the files, each as soon as those before it are out.
// Recoding writes one file at a time: a signal removes the temporary file of
// one save in progress, never of several.
template <typename Print>
void run_in_order(const std::vector<std::filesystem::path>& files, const Options& options, Print print) {
  const bool writes = !options.check && !options.dry_run;
  const unsigned wanted =
      options.jobs != 0 ? options.jobs : std::max(1U, std::thread::hardware_concurrency());
  const auto workers = std::min(static_cast<std::size_t>(writes ? 1U : wanted), files.size());
  if (workers <= 1) {
    // One worker needs no thread: the calls the tool makes stay those of one save.
    quorvane_cli::Recoder recoder;
    for (const auto& file : files) print(run_job(recoder, job_for(file, options), options));
    return;
  }
  std::vector<std::optional<FileReport>> reports(files.size());
  std::mutex mutex;
  std::condition_variable done;
  std::atomic<std::size_t> next = 0;
  auto work = [&] {
    quorvane_cli::Recoder recoder;
    for (std::size_t i; (i = next++) < files.size();) {
      FileReport report = run_job(recoder, job_for(files[i], options), options);
      const std::lock_guard lock(mutex);
      reports[i] = std::move(report);
      done.notify_all();
    }
  };
  std::vector<std::jthread> pool;
  for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(work);
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return reports[i].has_value(); });
    FileReport report = std::move(*reports[i]);
    reports[i].reset();
    lock.unlock();
    print(report);
  }
}

struct Tally {
  std::size_t changed = 0;  // recoded, or that would be
  std::size_t in_form = 0;
  std::size_t failed = 0;

  [[nodiscard]] std::string summary(const Options& options) const {
    const std::string failures = std::to_string(failed) + " failed\n";
    if (options.check) {
      return std::to_string(in_form) + " in form, " + std::to_string(changed) + " would be recoded, " +
             failures;
    }
    return std::to_string(changed) + (options.dry_run ? " would be recoded, " : " recoded, ") +
           std::to_string(in_form) + " already in form, " + failures;
  }
};

int recode_all(const Options& options) {
  Tally tally;
  run_in_order(quorvane_cli::files_to_recode(options.inputs, options.extensions), options,
               [&](const FileReport& report) {
                 if (!report.out.empty()) write_text(Stream::out, report.out);
                 if (!report.err.empty()) write_text(Stream::err, report.err);
                 if (!report.outcome)
                   ++tally.failed;
                 else if (report.outcome == quorvane_cli::Outcome::already_recoded)
                   ++tally.in_form;
                 else
                   ++tally.changed;
               });
  if (options.verbosity != Options::Verbosity::quiet) write_text(Stream::err, tally.summary(options));
  if (options.check) return tally.failed != 0 ? unreadable : tally.changed != 0 ? some_file_failed : success;
  return tally.failed != 0 ? some_file_failed : success;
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
    return parsed.options.check ? unreadable : some_file_failed;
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
