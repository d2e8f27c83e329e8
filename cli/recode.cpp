#include "cli/recode.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "cli/console.h"
#include "cli/refusal.h"
#include "scripttext/files/file_access.h"
#include "scripttext/files/file_names.h"
#include "scripttext/script/line_breaks.h"
#include "scripttext/script/script_file.h"

namespace quorvane_cli {

using namespace scripttext;

namespace {

const EncodingCandidate kUtf8{};

[[nodiscard]] LineBreakCounter::Units units_of(const EncodingCandidate& encoding) {
  if (encoding.kind != EncodingCandidate::Kind::whole) return LineBreakCounter::Units::bytes;
  if (encoding.encoding == TextEncoding::utf16le) return LineBreakCounter::Units::utf16le;
  if (encoding.encoding == TextEncoding::utf16be) return LineBreakCounter::Units::utf16be;
  return LineBreakCounter::Units::bytes;
}

// A source that counts the line breaks and bytes of what is read from it;
// each pass from the start counts afresh.
class CountingSource final : public ScriptSource {
 public:
  CountingSource(ScriptSource& source, LineBreakCounter::Units units)
      : source_(source), units_(units), counter_(units) {}
  [[nodiscard]] std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t got = source_.read(buffer, size);
    counter_.feed({buffer, got});
    return got;
  }
  void restart() override {
    source_.restart();
    counter_ = LineBreakCounter(units_);
  }
  [[nodiscard]] const std::filesystem::path& name() const noexcept override { return source_.name(); }
  [[nodiscard]] const LineBreakCounter& counter() const noexcept { return counter_; }

 private:
  ScriptSource& source_;
  LineBreakCounter::Units units_;
  LineBreakCounter counter_;
};

// Passes bytes on and counts them.
class CountingSink final : public ByteSink {
 public:
  explicit CountingSink(ByteSink& target) : target_(target) {}
  void write(std::string_view bytes) override {
    target_.write(bytes);
    written_ += bytes.size();
  }
  [[nodiscard]] std::uint64_t written() const noexcept { return written_; }

 private:
  ByteSink& target_;
  std::uint64_t written_ = 0;
};

// Takes the bytes a check decodes, and keeps none.
class Discard final : public ByteSink {
 public:
  void write(std::string_view /*bytes*/) override {}
};

// Standard output gets the recoded text only once all of it is known to be good.
class HeldOutput final : public ByteSink {
 public:
  void write(std::string_view bytes) override { bytes_.append(bytes); }
  [[nodiscard]] const std::string& bytes() const noexcept { return bytes_; }

 private:
  std::string bytes_;
};

// A date that cannot be set costs the file nothing: its content is already safe.
void keep_modification_time(const RecodeJob& job, std::optional<std::int64_t> time) {
  if (time) static_cast<void>(set_modified_time(job.output_location(), *time));
}

// A file is recoded only when detection is sure, or has nothing to choose between.
struct Choice {
  std::optional<EncodingCandidate> encoding;
  std::optional<EncodingCandidate> repair;  // the text looks encoded twice: this would undo that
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

// What detection made of a file: a file that Open takes at once (UTF-8, or a
// UTF-16 mark) is one that it is sure of.
[[nodiscard]] DetectionReport detection_report(const Detection& detection) {
  DetectionReport report{detection.sure, {}};
  std::ranges::transform(detection.candidates, std::back_inserter(report.candidates), candidate_name);
  return report;
}

[[nodiscard]] DetectionReport detection_report(const ScriptOpening& opening) {
  if (opening.at_once) return {true, {candidate_name(*opening.at_once)}};
  return detection_report(opening.detection);
}

// Why a file read as `encoding`, with what `counter` saw, is not in form, and
// the first place that shows it.
void judge_form(const EncodingCandidate& encoding, const LineBreakCounter& counter, FileResult& result) {
  const ScriptForm form{encoding, counter.signed_utf8(), result.breaks};
  result.reasons.clear();
  for (const FormFault fault : form.faults()) result.reasons.emplace_back(to_string(fault));
  if (result.reasons.empty()) return;
  result.out_of_form_at =
      form.out_of_form_throughout() ? std::optional(TextPosition{}) : counter.first_lone_break();
}

// Files up to this size are held whole for detection, which then looks at all
// of them as Open does; a larger one is decided on this many of its first
// bytes and read in pieces.
constexpr std::size_t kHeldForDetection = std::size_t{4} << 20;

// A file that detection decided on its head must be looked at whole after all:
// the head could not tell, or the file turned out not to be the UTF-8 it began as.
struct WholeFileNeeded {};

// Lets a DoubleEncodingWatch see the text of what is read, signature excluded;
// each pass from the start watches afresh.
class WatchedSource final : public ScriptSource {
 public:
  explicit WatchedSource(ScriptSource& source) : source_(source) {}
  [[nodiscard]] std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t got = source_.read(buffer, size);
    take({buffer, got});
    return got;
  }
  void restart() override {
    source_.restart();
    watch_ = {};
    start_.clear();
    past_start_ = false;
  }
  [[nodiscard]] const std::filesystem::path& name() const noexcept override { return source_.name(); }
  [[nodiscard]] const DoubleEncodingWatch& watch() const noexcept { return watch_; }

 private:
  void take(std::string_view bytes) {
    if (past_start_) return watch_.feed(bytes);
    const std::string_view signature = TUTF8Encoding::UTF8().GetPreamble();
    const std::size_t wanted = std::min(bytes.size(), signature.size() - start_.size());
    start_.append(bytes.substr(0, wanted));
    bytes.remove_prefix(wanted);
    // Only the end of the source leaves the start shorter than a signature.
    if (start_.size() < signature.size() && wanted > 0) return;
    past_start_ = true;
    if (start_ != signature) watch_.feed(start_);
    watch_.feed(bytes);
  }

  ScriptSource& source_;
  DoubleEncodingWatch watch_;
  std::string start_;  // the first bytes, which may be the signature
  bool past_start_ = false;
};

// Where the size of a file that failed can still be learnt.
[[nodiscard]] std::optional<std::uint64_t> size_on_disk(const RecodeJob& job) {
  if (job.reads_standard_input()) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::is_regular_file(job.input, error)) return std::nullopt;
  const auto size = std::filesystem::file_size(job.input, error);
  if (error) return std::nullopt;
  return size;
}

}  // namespace

// The bytes of one input: read in pieces from the file, or held whole in
// memory (standard input, or a file that detection looks at as a whole).
struct Recoder::Input {
  std::optional<FileBytes> file_bytes;
  std::string standard_input;
  std::optional<FileSource> file;
  std::optional<MemorySource> memory;    // over file_bytes or standard_input
  std::optional<WatchedSource> watched;  // over file, while it is taken for UTF-8
  bool hold_whole = false;               // detection looks at the whole file, however large

  void open(const RecodeJob& job, bool detecting) {
    if (job.reads_standard_input()) {
      standard_input = read_standard_input();
      memory.emplace(standard_input, job.input);
    } else if (detecting) {
      if (!hold_whole) {
        try {
          file_bytes.emplace(read_whole_file(job.at, kHeldForDetection));
        } catch (const EInvalidOperation&) {
          file.emplace(job.at);  // too large to hold
          return;
        }
      } else {
        file_bytes.emplace(read_whole_file(job.at));
      }
      memory.emplace(file_bytes->view(), job.input);
    } else {
      file.emplace(job.at);
    }
  }
  // The file as it was when it was opened; none for standard input.
  [[nodiscard]] std::optional<FileState> state() const {
    if (file_bytes) return file_bytes->state();
    if (file) return file->state();
    return std::nullopt;
  }
  // Windows replaces no file that is still open for reading.
  void close() {
    watched.reset();
    file.reset();
    memory.reset();
    file_bytes.reset();
    standard_input.clear();
  }
  [[nodiscard]] ScriptSource& source() {
    if (memory) return *memory;
    if (watched) return *watched;
    return *file;
  }
  // The whole input, when it is held.
  [[nodiscard]] std::optional<std::string_view> bytes() const {
    if (file_bytes) return file_bytes->view();
    if (memory) return std::string_view(standard_input);
    return std::nullopt;
  }
};

RecodeJob job_for(const ListedFile& file, const Options& options) {
  const std::filesystem::path& input = file.path();
  const std::filesystem::path output =
      options.output.value_or(input == "-" ? std::filesystem::path("-") : input);
  return {input, output, options.keep_date, file.location, file.skipped, file.failure};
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
  result.size_after.reset();
  result.reasons.clear();
  result.out_of_form_at.reset();
  try {
    std::rethrow_exception(commit_error);
  } catch (const std::exception& error) {
    result.error = FileError{error.what(), {}, {}, {}, {}};
  }
}

EncodingCandidate Recoder::detected(Input& input, FileResult& result) {
  if (!input.bytes()) return detected_from_head(input, result);
  const std::string_view bytes = *input.bytes();
  const ScriptOpening opening = examine_script_bytes(bytes);
  result.detection = detection_report(opening);
  const Choice choice = choice_for(opening);
  if (choice.repair) result.warnings.push_back(double_encoding_warning(*choice.repair));
  if (choice.encoding) return *choice.encoding;
  // Refused: not UTF-8, and nothing else is sure. Where it stops being UTF-8,
  // or a NUL before that, is what the refusal says.
  Discard nowhere;
  recoder_.recode(input.source(), nowhere, kUtf8);
  throw std::logic_error("detection refused a file that is UTF-8");
}

EncodingCandidate Recoder::detected_from_head(Input& input, FileResult& result) {
  std::optional<HeadOpening> head;
  {
    std::string bytes(kHeldForDetection, '\0');
    bytes.resize(input.source().read(bytes.data(), bytes.size()));
    input.source().restart();
    head = examine_script_head(bytes);
  }
  if (!head) throw WholeFileNeeded{};
  const Choice choice = choice_for(head->opening);
  // A refusal says what detection makes of the whole file.
  if (!choice.encoding) throw WholeFileNeeded{};
  result.detection = detection_report(head->opening);
  if (head->utf8_so_far) input.watched.emplace(*input.file);
  return *choice.encoding;
}

void Recoder::recode_as(Input& input, const EncodingCandidate& requested, bool overrulable, bool look_first,
                        ByteSink& target, FileResult& result) {
  try {
    recode_as_read(input, requested, overrulable, look_first, target, result);
  } catch (const EEncodingError&) {
    if (input.watched) throw WholeFileNeeded{};
    throw;
  } catch (const EBinaryData&) {
    if (input.watched) throw WholeFileNeeded{};
    throw;
  }
  if (!input.watched) return;
  // The UTF-8 that detection took on its head's word holds throughout; now its text says whether it looks
  // encoded twice.
  const DoubleEncodingWatch& watch = input.watched->watch();
  if (const auto repair = watch.repair()) {
    result.detection = detection_report(utf8_detection(watch));
    result.warnings.push_back(double_encoding_warning(*repair));
  }
}

void Recoder::recode_as_read(Input& input, const EncodingCandidate& requested, bool overrulable,
                             bool look_first, ByteSink& target, FileResult& result) {
  const ScriptReading reading =
      overrulable ? recoder_.read_as(input.source(), requested) : ScriptReading{requested};
  const bool overruled = reading.reason != ReadReason::as_asked && reading.reason != ReadReason::same_text;
  // Said before reading on, since it explains a fault that may follow.
  if (overruled) result.warnings.push_back(overruled_warning(reading, requested));
  const EncodingCandidate& read_as = reading.encoding;
  CountingSource counting(input.source(), units_of(read_as));
  result.encoding = candidate_name(read_as);
  const auto take_counts = [&] {
    result.breaks = counting.counter().counts();
    result.size_before = counting.counter().bytes_fed();
  };
  if (look_first && recoder_.is_in_target_form(counting, read_as)) {
    // A file in form is one the tool wrote: a tree recoded once is run over again without a word.
    if (overruled) result.warnings.pop_back();
    take_counts();
    result.size_after = result.size_before;
    result.status = FileStatus::in_form;
    return;
  }
  counting.restart();
  CountingSink counted(target);
  recoder_.recode(counting, counted, read_as);
  take_counts();
  result.size_after = counted.written();
  judge_form(read_as, counting.counter(), result);
}

void Recoder::recode(const RecodeJob& job, const Options& options, Input& input, Processed& processed) {
  FileResult& result = processed.result;
  if (job.failure) std::rethrow_exception(job.failure);
  const bool writes = !options.check && !options.dry_run;
  recoder_.refuse_nul(!options.from.named);
  std::optional<ReplacementFile> output;
  // The file is looked at as a target first: anything but a regular file is
  // refused before a byte of it is read.
  if (writes && job.in_place()) output.emplace(job.at, SaveTarget::existing_regular_file);
  input.open(job, options.from.detect);
  // Rewritten only while it is still what was read.
  if (output && input.state()) output->expect_unchanged(*input.state());
  const EncodingCandidate encoding = options.from.detect ? detected(input, result) : options.from.encoding;
  // Detection has looked at the bytes already, and a forced encoding is read as it is.
  const bool overrulable = !options.from.detect && !options.from.forced;
  std::optional<std::int64_t> date;
  if (writes && job.keep_date && input.state()) date = input.state()->modified_ns;
  const bool look_first = !writes || job.in_place();
  if (!writes) {
    Discard discard;
    recode_as(input, encoding, overrulable, look_first, discard, result);
    if (result.status != FileStatus::in_form) result.status = FileStatus::would_recode;
    return;
  }
  if (job.writes_standard_output()) {
    HeldOutput held;
    recode_as(input, encoding, overrulable, look_first, held, result);
    write_data(held.bytes());
    result.status = FileStatus::recoded;
    return;
  }
  if (!output) output.emplace(job.output_location());
  recode_as(input, encoding, overrulable, look_first, *output, result);
  if (result.status == FileStatus::in_form) return;
  result.status = FileStatus::recoded;
  input.close();
  processed.save.emplace(PendingSave{std::move(*output), job, date});
}

Processed Recoder::process(const RecodeJob& job, const Options& options) {
  Processed processed;
  FileResult& result = processed.result;
  result.path = job.input;
  if (!job.skipped.empty()) {
    result.status = FileStatus::skipped;
    result.skipped = job.skipped;
    return processed;
  }
  Input input;
  try {
    try {
      recode(job, options, input, processed);
    } catch (const WholeFileNeeded&) {
      // The rare file that its head could not decide: taken again, whole.
      input.close();
      input.hold_whole = true;
      processed = Processed{};
      result.path = job.input;
      recode(job, options, input, processed);
    }
    return processed;
  } catch (const EEncodingError& error) {
    const EncodingFault& fault = error.fault();
    result.encoding = fault.encoding;
    std::optional<std::string_view> bytes = input.bytes();
    FileBytes again;
    if (!bytes && !job.reads_standard_input()) {
      try {
        again = read_whole_file(job.at);
        bytes = again.view();
      } catch (const Exception&) {
        // The refusal goes without the hint of detection.
      }
    }
    Refusal refusal = refusal_of(fault, bytes, options.from.detect);
    if (refusal.detection) result.detection = detection_report(*refusal.detection);
    result.error = FileError{std::move(refusal.message), fault.position.line, fault.position.column,
                             fault.byte_offset, std::move(refusal.samples)};
  } catch (const EBinaryData& error) {
    const EncodingFault& fault = error.fault();
    result.encoding = fault.encoding;
    result.error = FileError{
        binary_data_refusal(fault), fault.position.line, fault.position.column, fault.byte_offset, {}};
  } catch (const EFOpenError& error) {
    result.unreadable = true;
    result.error = FileError{error.what(), {}, {}, {}, {}};
  } catch (const std::bad_alloc&) {
    // Memory runs out only for what is held whole: standard input, or a file
    // that detection looks at. Too large for memory is what the core calls it.
    result.error = FileError{EInvalidOperation().what(), {}, {}, {}, {}};
  } catch (const std::exception& error) {
    result.error = FileError{error.what(), {}, {}, {}, {}};
  }
  result.status = FileStatus::failed;
  result.breaks = {};
  result.reasons.clear();
  result.out_of_form_at.reset();
  result.size_after.reset();
  result.size_before =
      input.bytes() ? std::optional<std::uint64_t>(input.bytes()->size()) : size_on_disk(job);
  return processed;
}

}  // namespace quorvane_cli
