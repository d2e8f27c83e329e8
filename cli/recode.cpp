#include "cli/recode.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cli/refusal.h"
#include "scripttext/file_access.h"
#include "scripttext/file_names.h"
#include "scripttext/script_file.h"

namespace quorvane_cli {

using namespace scripttext;

namespace {

const EncodingCandidate kUtf8{};

// A file is recoded only when detection is sure, or has nothing to choose between.
[[nodiscard]] Choice choice_for(const ScriptOpening& opening) {
  if (opening.at_once) return {opening.at_once, {}};
  const std::vector<EncodingCandidate>& candidates = opening.detection.candidates;
  const auto repair =
      std::ranges::find(candidates, EncodingCandidate::Kind::utf8_repaired, &EncodingCandidate::kind);
  // Text encoded twice is recoded as it stands, as Open shows it.
  if (repair != candidates.end()) return {kUtf8, *repair};
  if (!candidates.empty() && (opening.detection.sure || opening.detection.all_agree))
    return {candidates.front(), {}};
  return {};
}

// The input's modification time, when the job is to keep it.
[[nodiscard]] std::optional<std::filesystem::file_time_type> modification_time(const RecodeJob& job) {
  if (!job.keep_date) return std::nullopt;
  std::error_code no_time;
  const auto time = std::filesystem::last_write_time(job.input, no_time);
  if (no_time) return std::nullopt;
  return time;
}

// A date that cannot be set costs the file nothing: its content is already safe.
void keep_modification_time(const RecodeJob& job, std::optional<std::filesystem::file_time_type> time) {
  if (!time) return;
  std::error_code ignored;
  std::filesystem::last_write_time(job.output, *time, ignored);
}

[[nodiscard]] FileStatus status_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::written:
      return FileStatus::recoded;
    case Outcome::already_recoded:
      return FileStatus::in_form;
    case Outcome::would_recode:
      return FileStatus::would_recode;
  }
  return FileStatus::failed;
}

// The refusal of a file that is not text in its encoding, with what detection
// makes of the file when it can be read whole again (a pipe cannot).
[[nodiscard]] std::string refusal(const RecodeJob& job, const EncodingFault& fault, bool detecting) {
  const std::string name = path_to_utf8(job.input);
  try {
    const FileBytes bytes = read_whole_file(job.input);
    return refusal_message(name, fault, bytes.view(), detecting);
  } catch (const Exception&) {
    return refusal_message(name, fault, std::nullopt, detecting);
  }
}

// Takes the bytes a check decodes, and keeps none.
class Discard final : public ByteSink {
 public:
  void write(std::string_view /*bytes*/) override {}
};

}  // namespace

Choice Recoder::detected_choice(const FileBytes& bytes, MemorySource& source) {
  const Choice choice = choice_for(examine_script_bytes(bytes.view()));
  if (!choice.encoding) {
    // Refused: not UTF-8, and nothing else is sure. Where it stops being UTF-8
    // is what the refusal says.
    const std::size_t signature = mark_size(bytes.view(), kUtf8);
    const std::size_t fault = signature + validate_utf8(bytes.view().substr(signature)).count;
    throw EEncodingError(source.name(), recoder_.locate_fault(source, kUtf8, fault));
  }
  return choice;
}

Recoded Recoder::check_file(const std::filesystem::path& input, const SourceEncoding& from) {
  if (from.detect) {
    const FileBytes bytes = read_whole_file(input);
    const Choice choice = choice_for(examine_script_bytes(bytes.view()));
    MemorySource source(bytes.view(), input);
    if (!choice.encoding) {
      const std::size_t signature = mark_size(bytes.view(), kUtf8);
      const std::size_t fault = signature + validate_utf8(bytes.view().substr(signature)).count;
      throw EEncodingError(input, recoder_.locate_fault(source, kUtf8, fault));
    }
    if (recoder_.is_in_target_form(source, *choice.encoding))
      return {Outcome::already_recoded, choice.repair};
    source.restart();
    Discard discard;
    recoder_.recode(source, discard, *choice.encoding);
    return {Outcome::would_recode, choice.repair};
  }
  FileSource look(input);
  if (recoder_.is_in_target_form(look, from.encoding)) return {Outcome::already_recoded, {}};
  FileSource source(input);
  Discard discard;
  recoder_.recode(source, discard, from.encoding);
  return {Outcome::would_recode, {}};
}

RecodeJob job_for(const std::filesystem::path& input, const Options& options) {
  if (input == "-") return {"/dev/stdin", options.output.value_or("/dev/stdout"), options.keep_date};
  return {input, options.output.value_or(input), options.keep_date};
}

void settle(Processed& processed, const std::exception_ptr& commit_error) {
  if (!processed.save) return;
  if (!commit_error) {
    keep_modification_time(processed.save->job, processed.save->date);
    processed.save.reset();
    return;
  }
  processed.save.reset();
  FileResult& result = processed.result;
  result.status = FileStatus::failed;
  try {
    std::rethrow_exception(commit_error);
  } catch (const std::exception& error) {
    result.error = FileError{error.what(), {}, {}, {}};
  }
}

Processed Recoder::process(const RecodeJob& job, const Options& options) {
  Processed processed;
  FileResult& result = processed.result;
  result.path = job.input;
  try {
    const Recoded recoded = options.check || options.dry_run ? check_file(job.input, options.from)
                                                             : recode_file(job, options.from, processed.save);
    if (recoded.repair)
      result.warnings.push_back(double_encoding_warning(path_to_utf8(job.input), *recoded.repair));
    result.status = status_of(recoded.outcome);
  } catch (const EEncodingError& error) {
    result.status = FileStatus::failed;
    result.error = FileError{refusal(job, error.fault(), options.from.detect), {}, {}, {}};
  } catch (const std::exception& error) {
    result.status = FileStatus::failed;
    result.unreadable = true;
    result.error = FileError{error.what(), {}, {}, {}};
  }
  return processed;
}

Recoded Recoder::recode_file(const RecodeJob& job, const SourceEncoding& from,
                             std::optional<PendingSave>& pending) {
  if (from.detect) return recode_detected(job, pending);
  std::optional<ReplacementFile> output;
  if (job.in_place()) {
    // The file is looked at as a target first: anything but a regular file is
    // refused before a byte of it is read.
    output.emplace(job.output, SaveTarget::existing_regular_file);
    FileSource look(job.input);
    if (recoder_.is_in_target_form(look, from.encoding)) return {Outcome::already_recoded, {}};
  }
  const auto date = modification_time(job);
  FileSource source(job.input);
  if (!output) output.emplace(job.output);
  recoder_.recode(source, *output, from.encoding);
  source.close();  // Windows replaces no file that is still open for reading
  pending.emplace(PendingSave{std::move(*output), job, date});
  return {};
}

// Detection needs the whole file, so it is held in memory.
Recoded Recoder::recode_detected(const RecodeJob& job, std::optional<PendingSave>& pending) {
  std::optional<ReplacementFile> output;
  if (job.in_place()) output.emplace(job.output, SaveTarget::existing_regular_file);
  const FileBytes bytes = read_whole_file(job.input);
  MemorySource source(bytes.view(), job.input);
  const Choice choice = detected_choice(bytes, source);
  if (job.in_place() && recoder_.is_in_target_form(source, *choice.encoding)) {
    return {Outcome::already_recoded, choice.repair};
  }
  const auto date = modification_time(job);
  source.restart();
  if (!output) output.emplace(job.output);
  recoder_.recode(source, *output, *choice.encoding);
  pending.emplace(PendingSave{std::move(*output), job, date});
  return {Outcome::written, choice.repair};
}

}  // namespace quorvane_cli
