#pragma once
// Recoding one file with the core's streaming recoder: which file is read and
// which is written. The rules of a script file are the core's.

#include <filesystem>
#include <optional>

#include "cli/options.h"
#include "scripttext/script_recoding.h"

namespace quorvane_cli {

struct RecodeJob {
  std::filesystem::path input;
  std::filesystem::path output;  // the input itself when recoding in place
  [[nodiscard]] bool in_place() const { return input == output; }
};

enum class Outcome {
  written,
  already_recoded,  // in place, and the file was already in the target form
};

struct Recoded {
  Outcome outcome = Outcome::written;
  // Detection found the UTF-8 text encoded twice: this would undo that.
  std::optional<scripttext::EncodingCandidate> repair;
};

// Buffers kept from one file to the next.
class Recoder {
 public:
  // Raises the core's errors (scripttext::Exception); a failed job leaves its
  // output as it was. A file that detection is not sure of is refused with
  // the EEncodingError of reading it as UTF-8.
  [[nodiscard]] Recoded recode_file(const RecodeJob& job, const SourceEncoding& from);

 private:
  [[nodiscard]] Recoded recode_detected(const RecodeJob& job);

  scripttext::ScriptRecoder recoder_;
};

}  // namespace quorvane_cli
