#pragma once
// Recoding one file with the core's streaming recoder: which file is read and
// which is written. The rules of a script file are the core's.

#include <filesystem>
#include <optional>

#include "cli/options.h"
#include "cli/report.h"
#include "scripttext/file_access.h"
#include "scripttext/script_recoding.h"

namespace quorvane_cli {

struct RecodeJob {
  std::filesystem::path input;
  std::filesystem::path output;  // the input itself when recoding in place
  bool keep_date = false;        // the output gets the input's modification time
  [[nodiscard]] bool in_place() const { return input == output; }
};

enum class Outcome {
  written,
  already_recoded,  // in place, and the file was already in the target form
  would_recode,     // a check found that recoding would change the file
};

struct Recoded {
  Outcome outcome = Outcome::written;
  // Detection found the UTF-8 text encoded twice: this would undo that.
  std::optional<scripttext::EncodingCandidate> repair;
};

// What detection lets a file be recoded as, and the repair it offers.
struct Choice {
  std::optional<scripttext::EncodingCandidate> encoding;
  std::optional<scripttext::EncodingCandidate> repair;
};

// A recoded file whose new content waits, whole, for its commit.
struct PendingSave {
  scripttext::ReplacementFile file;
  RecodeJob job;
  std::optional<std::filesystem::file_time_type> date;  // given to the output once committed
};

// One file's run: its result so far, and the save that decides it, if any.
struct Processed {
  FileResult result;
  std::optional<PendingSave> save;
};

// The job for one path of a run: "-" is standard input, written to standard
// output unless -o says otherwise.
[[nodiscard]] RecodeJob job_for(const std::filesystem::path& input, const Options& options);

// Settles a processed file once its save, if any, was committed: with no
// error the result stands (and the date is kept when asked); otherwise the
// file failed with that error.
void settle(Processed& processed, const std::exception_ptr& commit_error);

// Buffers kept from one file to the next.
class Recoder {
 public:
  // What the run does to one file under `options`: recode it (leaving the
  // save pending, for the caller to commit), or, writing nothing, look at it.
  // Never raises: a failure is the result.
  [[nodiscard]] Processed process(const RecodeJob& job, const Options& options);

  // Raises the core's errors (scripttext::Exception); a failed job leaves its
  // output as it was. A file that detection is not sure of is refused with
  // the EEncodingError of reading it as UTF-8. The save of a written file is
  // left in `pending`, not yet committed.
  [[nodiscard]] Recoded recode_file(const RecodeJob& job, const SourceEncoding& from,
                                    std::optional<PendingSave>& pending);

  // What recode_file would do in place, writing nothing: the whole file is
  // decoded, so that a fault anywhere raises as it would.
  [[nodiscard]] Recoded check_file(const std::filesystem::path& input, const SourceEncoding& from);

 private:
  [[nodiscard]] Recoded recode_detected(const RecodeJob& job, std::optional<PendingSave>& pending);
  // Raises the EEncodingError of reading the file as UTF-8 when detection is not sure.
  [[nodiscard]] Choice detected_choice(const scripttext::FileBytes& bytes, scripttext::MemorySource& source);

  scripttext::ScriptRecoder recoder_;
};

}  // namespace quorvane_cli
