#pragma once
// The command line: what to do, and on which files.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "scripttext/detect/detect_encoding.h"

namespace quorvane_cli {

// How inputs are read: all in one encoding (--from ENC, strict UTF-8 when not
// given), or each in what detection finds (--from auto).
struct SourceEncoding {
  bool detect = false;
  scripttext::EncodingCandidate encoding;  // when not detecting
  // --from ENC: the user vouches for the text, so a NUL in it is text too;
  // otherwise a file holding one is refused as binary data.
  bool named = false;
  // --from ENC!: read in ENC even where the file's own bytes say otherwise
  // (see scripttext::reading_for).
  bool forced = false;
};

struct Options {
  enum class Action { recode, help, version, list_encodings };
  Action action = Action::recode;
  std::vector<std::filesystem::path> inputs;
  std::optional<std::filesystem::path> output;  // -o: one input written elsewhere
  SourceEncoding from;
  std::vector<std::string> extensions = {"sma", "inc"};  // what a folder's walk takes, lower case
  bool check = false;                                    // --check: report, write nothing
  bool dry_run = false;                                  // --dry-run: say what would be done
  bool json = false;
  enum class Verbosity { quiet, normal, verbose };
  Verbosity verbosity = Verbosity::normal;
  unsigned jobs = 0;  // 0: one per core
  bool keep_date = false;
  bool follow_symlinks = false;      // a walk takes links to files inside the folders given
  std::vector<std::string> exclude;  // --exclude: globs a walk leaves out
  bool git_ignore = true;            // a walk leaves out what git ignores (--no-ignore: it does not)
};

// Whether the recoded text goes to standard output ("-" without -o), which
// then carries nothing else.
[[nodiscard]] bool recodes_to_standard_output(const Options& options);

// Either the options, or why the command line makes no sense.
struct ParsedOptions {
  Options options;
  std::string usage_error;  // empty when the command line is sound
};

// The arguments are UTF-8, on every system.
[[nodiscard]] ParsedOptions parse_options(std::span<const char* const> arguments);

[[nodiscard]] std::string help_text();

// An option as the parser declares it, so that a test can hold the parser to
// the option table.
struct DeclaredOption {
  std::string short_name;  // "-o", or empty
  std::string long_name;   // "--output", or empty
  bool takes_value = false;
};
[[nodiscard]] std::vector<DeclaredOption> declared_options();

// The encodings --from takes, one a line.
[[nodiscard]] std::string encodings_text();

}  // namespace quorvane_cli
