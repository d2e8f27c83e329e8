#include "cli/recode.h"

#include <algorithm>

#include "scripttext/file_access.h"
#include "scripttext/script_file.h"

namespace quorvane_cli {

using namespace scripttext;

namespace {

const EncodingCandidate kUtf8{};

// What detection lets a file be recoded as, and the repair it offers: a file
// is recoded only when detection is sure, or has nothing to choose between.
struct Choice {
  std::optional<EncodingCandidate> encoding;
  std::optional<EncodingCandidate> repair;
};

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

}  // namespace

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
  FileSource source(job.input);
  if (!output) output.emplace(job.output);
  recoder_.recode(source, *output, from.encoding);
  source.close();  // Windows replaces no file that is still open for reading
  output->commit();
  return {};
}

// Detection needs the whole file, so it is held in memory.
Recoded Recoder::recode_detected(const RecodeJob& job) {
  std::optional<ReplacementFile> output;
  if (job.in_place()) output.emplace(job.output, SaveTarget::existing_regular_file);
  const FileBytes bytes = read_whole_file(job.input);
  const Choice choice = choice_for(examine_script_bytes(bytes.view()));
  MemorySource source(bytes.view(), job.input);
  if (!choice.encoding) {
    // Refused: not UTF-8, and nothing else is sure. Where it stops being UTF-8
    // is what the refusal says.
    const std::size_t signature = mark_size(bytes.view(), kUtf8);
    const std::size_t fault = signature + validate_utf8(bytes.view().substr(signature)).count;
    throw EEncodingError(job.input, recoder_.locate_fault(source, kUtf8, fault));
  }
  if (job.in_place() && recoder_.is_in_target_form(source, *choice.encoding)) {
    return {Outcome::already_recoded, choice.repair};
  }
  source.restart();
  if (!output) output.emplace(job.output);
  recoder_.recode(source, *output, *choice.encoding);
  output->commit();
  return {Outcome::written, choice.repair};
}

}  // namespace quorvane_cli
