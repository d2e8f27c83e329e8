#include "cli/recode.h"

#include <algorithm>
#include <optional>

#include "scripttext/errors.h"
#include "scripttext/file_access.h"
#include "scripttext/script_file.h"
#include "scripttext/utf8.h"

namespace quorvane_cli {

using namespace scripttext;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t chunk_bytes = 1 << 20;

std::string_view preamble() {
  return TUTF8Encoding::UTF8().GetPreamble();
}

std::size_t signature_size(std::string_view first_chunk) {
  return GetBufferEncoding(first_chunk, TUTF8Encoding::UTF8());
}

}  // namespace

// The first ill-formed sequence of a file, as the normaliser reported it.
struct ConversionFault {
  ConversionResult result;
  std::size_t signature = 0;
};

struct Recoder::Buffers {
  std::unique_ptr<char[]> in = std::make_unique_for_overwrite<char[]>(chunk_bytes);
  std::unique_ptr<char[]> out =
      std::make_unique_for_overwrite<char[]>(Utf8CrlfStreamNormalizer::max_output(chunk_bytes));

  std::string_view read(FileReader& reader) { return {in.get(), reader.read(in.get(), chunk_bytes)}; }
  std::string_view output(std::size_t size) const { return {out.get(), size}; }
};

Recoder::Recoder() : buffers_(std::make_unique<Buffers>()) {}
Recoder::~Recoder() = default;

Outcome Recoder::recode_file(const RecodeJob& job) {
  if (!job.in_place()) {
    std::optional<FileReader> reader(std::in_place, job.input);
    ReplacementFile output(job.output);
    write_recoded(reader, job.input, output);
    return Outcome::written;
  }
  // The file is looked at as a target first: anything but a regular file is
  // refused before a byte of it is read.
  ReplacementFile output(job.output, SaveTarget::existing_regular_file);
  if (is_already_recoded(job.input)) return Outcome::already_recoded;
  std::optional<FileReader> reader(std::in_place, job.input);
  write_recoded(reader, job.input, output);
  return Outcome::written;
}

// Reads until the first byte that recoding would change; a file already in the
// target form is read once and never written.
bool Recoder::is_already_recoded(const fs::path& file) {
  FileReader reader(file);
  Utf8CrlfStreamNormalizer normalizer;
  std::string_view chunk = buffers_->read(reader);
  const std::size_t signature = signature_size(chunk);
  if (signature == 0) return false;
  for (; !chunk.empty(); chunk = buffers_->read(reader)) {
    const ConversionResult result = normalizer.feed(chunk, buffers_->out.get());
    if (!result.ok()) raise_encoding_error(file, {result, signature});
    if (normalizer.changed()) return false;
  }
  const ConversionResult result = normalizer.finish(buffers_->out.get());
  if (!result.ok()) raise_encoding_error(file, {result, signature});
  return !normalizer.changed();
}

// Bytes go to the output as they are recoded, but no target changes before
// commit(), which comes only once the whole input is read and well-formed.
void Recoder::write_recoded(std::optional<FileReader>& reader, const fs::path& input,
                            ReplacementFile& output) {
  Utf8CrlfStreamNormalizer normalizer;
  std::string_view chunk = buffers_->read(*reader);
  const std::size_t signature = signature_size(chunk);
  // A signature already there passes through as it is; otherwise it goes first.
  if (signature == 0) output.write(preamble());
  for (; !chunk.empty(); chunk = buffers_->read(*reader)) {
    const ConversionResult result = normalizer.feed(chunk, buffers_->out.get());
    if (!result.ok()) raise_encoding_error(input, {result, signature});
    output.write(buffers_->output(result.count));
  }
  const ConversionResult result = normalizer.finish(buffers_->out.get());
  if (!result.ok()) raise_encoding_error(input, {result, signature});
  output.write(buffers_->output(result.count));
  // Closed first: Windows replaces no file that is still open for reading.
  reader.reset();
  output.commit();
}

// Only this error path reads the file again, to place the fault by line and
// column in the text after the signature.
void Recoder::raise_encoding_error(const fs::path& input, ConversionFault fault) {
  const std::uint64_t fault_offset = fault.result.count;
  FileReader reader(input);
  TextPositionCounter counter;
  std::uint64_t offset = 0;
  while (offset < fault_offset) {
    std::string_view piece = buffers_->read(reader);
    if (piece.empty()) break;
    piece = piece.substr(0, std::min<std::uint64_t>(piece.size(), fault_offset - offset));
    const std::uint64_t piece_start = offset;
    offset += piece.size();
    if (piece_start < fault.signature) {
      piece.remove_prefix(std::min<std::uint64_t>(fault.signature - piece_start, piece.size()));
    }
    counter.feed(piece);
  }
  throw EEncodingError(input, fault.result.fault, fault.result.count, counter.position());
}

}  // namespace quorvane_cli
