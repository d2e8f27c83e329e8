// Loads arbitrary bytes as a script, saves what loaded, and loads that again.
// Aborts when a property of the conversion does not hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scripttext/codec/utf8.h"
#include "scripttext/codec/utf8_internal.h"
#include "scripttext/script/script_file.h"

namespace {

using namespace scripttext;

// Aborting, unlike an assert, also works in builds with NDEBUG, and the fuzzer records the abort
// as a crash together with the input.
void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

class MemorySink final : public ByteSink {
 public:
  void write(std::string_view bytes) override { bytes_.append(bytes); }
  const std::string& bytes() const noexcept { return bytes_; }

 private:
  std::string bytes_;
};

// The fault fields mean something only when `ok` is false; `text` is then empty.
struct Loaded {
  bool ok = false;
  std::u16string text;
  std::size_t fault_offset = 0;
  unsigned char fault_byte = 0;
};

// Only an encoding error counts as a refusal. Any other exception leaves the fuzz target uncaught
// and so ends the run as a finding.
Loaded load(std::string_view bytes) {
  try {
    return {true, LoadFromStream(bytes, TUTF8Encoding::UTF8(), "fuzz.sma"), 0, 0};
  } catch (const EEncodingError& error) {
    return {false, {}, error.byte_offset(), error.fault().byte};
  }
}

std::string save(std::u16string_view text) {
  MemorySink sink;
  SaveToStream(sink, text, TUTF8Encoding::UTF8());
  return sink.bytes();
}

// The buffer starts at the worst-case length and is cut to what was written. After a fault it is
// emptied, so no half-converted text reaches a comparison.
ConversionResult normalize_whole(std::string_view in, std::string& out) {
  out.assign(max_utf8_crlf_length(in.size()), '\0');
  const ConversionResult result = convert_utf8_to_utf8_crlf_strict(in, out.data());
  out.resize(result.ok() ? result.count : 0);
  return result;
}

// The stream normaliser cut into pieces of `piece` bytes.
ConversionResult normalize_streamed(std::string_view in, std::size_t piece, std::string& out) {
  Utf8CrlfStreamNormalizer stream;
  // One buffer serves every piece and the final flush, so each result is appended to `out` before
  // the next call overwrites it.
  std::string buffer(Utf8CrlfStreamNormalizer::max_output(piece), '\0');
  out.clear();
  for (std::size_t at = 0; at < in.size(); at += piece) {
    const ConversionResult result = stream.feed(in.substr(at, piece), buffer.data());
    if (!result.ok()) return result;
    out.append(buffer.data(), result.count);
  }
  // The end of input has to be announced: a sequence cut short by the last piece can only be
  // judged here. Empty input makes no feed call and reaches this one alone.
  const ConversionResult result = stream.finish(buffer.data());
  if (!result.ok()) return result;
  out.append(buffer.data(), result.count);
  return {Utf8Fault::none, out.size()};
}

void check_load_save_load(std::string_view bytes) {
  const Loaded first = load(bytes);
  // The signature is skipped before validation, so `validity.count` starts after it while the load
  // error counts from the first byte. With a 3-byte signature and a fault 2 bytes past it, the
  // load must report offset 5.
  const std::size_t signature = GetBufferEncoding(bytes, TUTF8Encoding::UTF8());
  const ConversionResult validity = validate_utf8(bytes.substr(signature));
  require(first.ok == validity.ok(), "loading fails exactly on ill-formed input");
  if (!first.ok) {
    // The offset is compared first, so the byte is looked up only at a position the validator
    // confirmed.
    require(first.fault_offset == signature + validity.count &&
                first.fault_byte == static_cast<unsigned char>(bytes[first.fault_offset]),
            "the load error names the first fault");
    return;
  }
  require(!has_lone_line_break(first.text), "no lone CR or LF survives loading");
  const std::string saved = save(first.text);
  require(saved.starts_with("\xEF\xBB\xBF"), "a saved script starts with the signature");
  std::string normalized;
  require(normalize_whole(bytes.substr(signature), normalized).ok(), "the UTF-8 path accepts what loads");
  // The signature check above must come first: it guarantees the three bytes that are cut off
  // here.
  require(saved.substr(3) == normalized, "UTF-8 to UTF-8 equals decoding then encoding");
  const Loaded second = load(saved);
  require(second.ok && second.text == first.text, "load, save, load gives the same text");
}

void check_stream_chunkings(std::string_view bytes) {
  std::string whole;
  const ConversionResult expected = normalize_whole(bytes, whole);
  // Pieces of one byte split every multi-byte sequence and every CR LF pair; the longer ones move
  // the cuts to other places.
  for (std::size_t piece :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{64}}) {
    std::string streamed;
    const ConversionResult result = normalize_streamed(bytes, piece, streamed);
    require(result.ok() == expected.ok(), "any chunking fails where the whole buffer fails");
    // After a fault only the results are compared, because `streamed` may hold the pieces
    // converted before it while `whole` is empty. The streamed fault must therefore be counted
    // from the start of the input, not of its piece.
    require(result.ok() ? streamed == whole : result == expected,
            "any chunking gives the whole-buffer result");
  }
}

// The input read as little-endian UTF-16 units.
std::u16string as_units(std::string_view bytes) {
  // An odd last byte is dropped: 5 bytes give 2 units.
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t k = 0; k < units.size(); ++k) {
    // The casts to unsigned char stop a byte of 0x80 or more from being sign-extended over the
    // other half. Bytes 3D D8 give 0xD83D.
    units[k] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                     (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  }
  return units;
}

// The input read as UTF-16 units: encoding always gives well-formed UTF-8.
void check_encoding(std::string_view bytes) {
  const std::u16string units = as_units(bytes);
  // Arbitrary units include lone surrogates, which have no UTF-8 form, so the replacing conversion
  // is used.
  std::string encoded(max_utf8_length(units.size()), '\0');
  encoded.resize(convert_utf16_to_utf8_replacing(units, encoded.data()));
  require(validate_utf8(encoded).ok(), "encoding gives well-formed UTF-8");
}

// What every codec path must answer alike for one input: the input decoded
// to UTF-16 and to UTF-8, validated, and (read as UTF-16 units) encoded.
struct PathAnswers {
  ConversionResult decoded;
  std::u16string utf16;
  ConversionResult normalized;
  std::string utf8;
  ConversionResult validated;
  std::string encoded;
  // Compares every field, so a path must agree on fault kinds and positions as well as on the
  // text.
  friend bool operator==(const PathAnswers&, const PathAnswers&) = default;
};

PathAnswers answers_of(std::string_view bytes) {
  PathAnswers answers;
  answers.utf16.assign(max_utf16_crlf_length(bytes.size()), u'\0');
  answers.decoded = convert_utf8_to_utf16_crlf_strict(bytes, answers.utf16.data());
  // Cut to the units written, or to none after a fault, so that what a path leaves in the rest of
  // its buffer cannot count as a difference.
  answers.utf16.resize(answers.decoded.ok() ? answers.decoded.count : 0);
  answers.normalized = normalize_whole(bytes, answers.utf8);
  answers.validated = validate_utf8(bytes);
  const std::u16string units = as_units(bytes);
  answers.encoded.assign(max_utf8_length(units.size()), '\0');
  answers.encoded.resize(convert_utf16_to_utf8_replacing(units, answers.encoded.data()));
  return answers;
}

// Every instruction-set path gives the same answers as the portable one.
void check_paths_agree(std::string_view bytes) {
  using detail::CodecPath;
  // The active path is shared state that the other checks also run on, so it is put back at the
  // end.
  const CodecPath saved = detail::active_codec_path();
  detail::use_codec_path(CodecPath::portable);
  const PathAnswers expected = answers_of(bytes);
  for (CodecPath path : detail::all_codec_paths) {
    // A path that this processor lacks would stop on an illegal instruction.
    if (!detail::codec_path_available(path)) continue;
    detail::use_codec_path(path);
    require(answers_of(bytes) == expected, "every codec path agrees");
  }
  detail::use_codec_path(saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_load_save_load(bytes);
  check_stream_chunkings(bytes);
  check_encoding(bytes);
  check_paths_agree(bytes);
  return 0;
}
