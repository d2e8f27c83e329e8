#pragma once
// Recoding one file with the core's streaming recoder: which file is read and
// which is written. The rules of a script file are the core's.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/options.h"
#include "cli/paths.h"
#include "cli/report.h"
#include "scripttext/files/file_access.h"
#include "scripttext/script/script_recoding.h"

namespace quorvane_cli {

struct RecodeJob {
  std::filesystem::path input;   // as reports name it; "-": standard input
  std::filesystem::path output;  // the input itself when recoding in place; "-": standard output
  bool keep_date = false;        // the output gets the input's modification time
  scripttext::FileLocation at{std::filesystem::path()};  // where the input is read, and rewritten in place
  std::string skipped;                                   // why the file is not processed, if it is not
  std::exception_ptr failure;                            // what fails it before it is opened
  [[nodiscard]] bool reads_standard_input() const { return input == "-"; }
  [[nodiscard]] bool writes_standard_output() const { return output == "-"; }
  [[nodiscard]] bool in_place() const { return input == output && !reads_standard_input(); }
  // Where the output goes: the input's own location when in place.
  [[nodiscard]] scripttext::FileLocation output_location() const {
    return in_place() ? at : scripttext::FileLocation(output);
  }
};

// A recoded file whose new content waits, whole, for its commit.
struct PendingSave {
  scripttext::ReplacementFile file;
  RecodeJob job;
  std::optional<std::int64_t> date;  // the input's modification time, given to the output once committed
};

// One file's run: its result so far, and the save that decides it, if any.
struct Processed {
  FileResult result;
  std::optional<PendingSave> save;
};

// The job for one path of a run: "-" is standard input, written to standard
// output unless -o says otherwise.
[[nodiscard]] RecodeJob job_for(const ListedFile& input, const Options& options);

// Settles a processed file once its save, if any, was committed: with no
// error the result stands (and the date is kept when asked); otherwise the
// file failed with that error.
void settle(Processed& processed, const std::exception_ptr& commit_error);

// Buffers kept from one file to the next.
class Recoder {
 public:
  // What the run does to one file under `options`: recode it (leaving the
  // save pending, for the caller to commit), or, writing nothing, look at it.
  // Never raises: a failure is the result. Under --check and --dry-run the
  // whole file is still decoded, so that a fault anywhere fails it.
  [[nodiscard]] Processed process(const RecodeJob& job, const Options& options);

 private:
  struct Input;
  // Raises the core's errors (scripttext::Exception); a failed job leaves its
  // output as it was.
  void recode(const RecodeJob& job, const Options& options, Input& input, Processed& processed);
  // Reads the input in `requested`, or in what its bytes say when they may
  // overrule it (`overrulable`, with a warning), and fills the result:
  // whether the file is in form (only when `look_first`), and otherwise the
  // target form written to `target`.
  void recode_as(Input& input, const scripttext::EncodingCandidate& requested, bool overrulable,
                 bool look_first, scripttext::ByteSink& target, FileResult& result);
  void recode_as_read(Input& input, const scripttext::EncodingCandidate& requested, bool overrulable,
                      bool look_first, scripttext::ByteSink& target, FileResult& result);
  // What detection lets the file be read as; raises the EEncodingError of
  // reading it as UTF-8 when detection is not sure.
  [[nodiscard]] scripttext::EncodingCandidate detected(Input& input, FileResult& result);
  // The same for a file too large to hold, on its first bytes; the rest is
  // checked as it is decoded.
  [[nodiscard]] scripttext::EncodingCandidate detected_from_head(Input& input, FileResult& result);

  scripttext::ScriptRecoder recoder_;
};

}  // namespace quorvane_cli
