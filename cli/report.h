#pragma once
// What happened to each file, and how a run tells it: compiler-style lines for
// people and editors, or JSON Lines for programs, then a summary.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "scripttext/script/line_breaks.h"

namespace quorvane_cli {

enum class FileStatus {
  recoded,
  in_form,       // already in the target form: left as it was
  would_recode,  // --check or --dry-run: recoding would change it
  failed,        // unreadable, not text in its encoding, or not saved
  skipped,       // not processed: a symbolic link, or a second name of a file already taken
};

// What detection made of a file: its candidates by name, best first.
struct DetectionReport {
  bool sure = false;  // of the first candidate
  std::vector<std::string> candidates;
};

// Line breaks as the input had them.
using LineBreakCounts = scripttext::LineBreakCounts;

// Where and why a file failed.
struct FileError {
  std::string message;                  // English, without the name in front; may hold names as they are
  std::optional<std::uint64_t> line;    // 1-based, where the text stops being well-formed
  std::optional<std::uint64_t> column;  // 1-based, in characters
  std::optional<std::uint64_t> byte;    // 0-based offset in the file
  std::vector<std::string> samples;     // lines shown under the message: readings of the file's text
};

struct FileResult {
  std::filesystem::path path;  // as the user named it, or as the walk found it
  FileStatus status = FileStatus::failed;
  std::string encoding;              // what the input was read as; empty when unknown
  std::vector<std::string> reasons;  // why it is not in form: "no signature", ...
  // Where the first reason shows: 1:1 for the whole file, or the first LF or lone CR.
  std::optional<scripttext::TextPosition> out_of_form_at;
  LineBreakCounts breaks;
  std::optional<std::uint64_t> size_before;
  std::optional<std::uint64_t> size_after;   // what the target form has, or would have
  std::optional<FileError> error;            // only when failed
  std::vector<std::string> warnings;         // said even when the file succeeds
  bool unreadable = false;                   // failed before a byte could be judged
  std::string skipped;                       // why, when skipped
  std::optional<DetectionReport> detection;  // only where detection looked at the file
};

// Prints each result as it comes, in the order of the paths, then the summary.
class Reporter {
 public:
  explicit Reporter(const Options& options);
  // What the walks left out, counted in the summary under -v and --json.
  void left_out(std::size_t excluded, std::size_t ignored);
  void report(const FileResult& result);
  // The summary line, or the summary object under --json.
  void finish();
  [[nodiscard]] int exit_status() const;

 private:
  void count(const FileResult& result);

  const Options& options_;
  Stream report_to_;         // standard output, unless it carries the recoded text
  std::size_t changed_ = 0;  // recoded, or would be
  std::size_t in_form_ = 0;
  std::size_t failed_ = 0;
  std::size_t unreadable_ = 0;
  std::size_t skipped_ = 0;
  std::size_t excluded_ = 0;
  std::size_t ignored_ = 0;
  // The first file --check found with LF line breaks: git may have put them there.
  std::optional<std::filesystem::path> first_with_lf_;
};

// Exit statuses. Under --check, some_failed means that some file would be recoded.
enum ExitStatus { kSuccess = 0, kSomeFailed = 1, kUsageError = 2, kUnreadable = 3 };

}  // namespace quorvane_cli
