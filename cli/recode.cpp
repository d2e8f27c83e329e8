#include "cli/recode.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "scripttext/file_access.h"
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

Recoded Recoder::recode_file(const RecodeJob& job, const SourceEncoding& from) {
  if (from.detect) return recode_detected(job);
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
  output->commit();
  keep_modification_time(job, date);
  return {};
}

// Detection needs the whole file, so it is held in memory.
Recoded Recoder::recode_detected(const RecodeJob& job) {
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
  output->commit();
  keep_modification_time(job, date);
  return {Outcome::written, choice.repair};
}

}  // namespace quorvane_cli
