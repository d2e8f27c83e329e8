#include "scripttext/script/script_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "scripttext/script/script_recoding.h"

namespace scripttext {
namespace {

// Text is encoded in pieces of this many units into one reused buffer, so that
// no buffer grows with the text.
constexpr std::size_t encode_piece_units = std::size_t{64} * 1024;

bool is_high_surrogate(char16_t unit) noexcept {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) noexcept {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Open reads a file as the candidate its user picked from a preview; only the
// signature before UTF-8, which no pick would be read against, still outweighs it.
[[nodiscard]] bool is_signed_utf8(std::string_view stream_bytes,
                                  const EncodingCandidate& candidate) noexcept {
  const std::size_t signature = GetBufferEncoding(stream_bytes, TUTF8Encoding::UTF8());
  return signature > 0 && may_be_overruled(candidate) && validate_utf8(stream_bytes.substr(signature)).ok();
}

[[nodiscard]] bool has_repair(const Detection& detection) noexcept {
  return std::ranges::any_of(detection.candidates, [](const EncodingCandidate& candidate) {
    return candidate.kind == EncodingCandidate::Kind::utf8_repaired;
  });
}

// Where the next piece ends: never between the two halves of a surrogate pair.
std::size_t piece_end(std::u16string_view text, std::size_t begin) noexcept {
  std::size_t end = std::min(text.size(), begin + encode_piece_units);
  if (end < text.size() && is_high_surrogate(text[end - 1]) && is_low_surrogate(text[end])) --end;
  return end;
}

}  // namespace

bool is_plain_utf8(const EncodingCandidate& candidate) noexcept {
  return candidate.encoding == TextEncoding::utf8 && candidate.kind == EncodingCandidate::Kind::whole;
}

std::string_view to_string(FormFault fault) noexcept {
  switch (fault) {
    case FormFault::not_utf8:
      return "not UTF-8";
    case FormFault::encoded_twice:
      return "text encoded twice";
    case FormFault::no_signature:
      return "no signature";
    case FormFault::lf_breaks:
      return "LF line breaks";
    case FormFault::lone_cr_breaks:
      return "lone CR line breaks";
  }
  return {};
}

std::vector<FormFault> ScriptForm::faults() const {
  std::vector<FormFault> found;
  if (!is_plain_utf8(encoding))
    found.push_back(encoding.kind == EncodingCandidate::Kind::utf8_repaired ? FormFault::encoded_twice
                                                                            : FormFault::not_utf8);
  if (!signed_utf8) found.push_back(FormFault::no_signature);
  if (breaks.lf > 0) found.push_back(FormFault::lf_breaks);
  if (breaks.cr > 0) found.push_back(FormFault::lone_cr_breaks);
  return found;
}

bool ScriptForm::out_of_form_throughout() const noexcept {
  return !is_plain_utf8(encoding) || !signed_utf8;
}

const TUTF8Encoding& TUTF8Encoding::UTF8() noexcept {
  static const TUTF8Encoding instance;
  return instance;
}

std::size_t GetBufferEncoding(std::string_view buffer, const TUTF8Encoding& encoding) noexcept {
  const std::string_view preamble = encoding.GetPreamble();
  return buffer.starts_with(preamble) ? preamble.size() : 0;
}

std::size_t decode_script_bytes(std::string_view stream_bytes, const std::filesystem::path& source_name,
                                char16_t* out) {
  const std::size_t signature = GetBufferEncoding(stream_bytes, TUTF8Encoding::UTF8());
  const std::string_view text = stream_bytes.substr(signature);
  const ConversionResult result = convert_utf8_to_utf16_crlf_strict(text, out);
  if (!result.ok()) {
    throw EEncodingError(
        source_name, {std::string(encoding_name(TextEncoding::utf8)), signature + result.count,
                      locate_position(text, result.count), static_cast<unsigned char>(text[result.count])});
  }
  return result.count;
}

std::u16string LoadFromStream(std::string_view stream_bytes, const TUTF8Encoding& encoding,
                              const std::filesystem::path& source_name) {
  (void)encoding;  // UTF-8 is the only encoding there is
  try {
    // Decoded into memory that is touched only where it is written.
    auto units = std::make_unique_for_overwrite<char16_t[]>(max_decoded_length(stream_bytes.size()));
    const std::size_t length = decode_script_bytes(stream_bytes, source_name, units.get());
    return std::u16string(units.get(), length);
  } catch (const std::bad_alloc&) {
    throw EInvalidOperation();  // a text too large to hold is one no editor can take
  }
}

std::u16string LoadFromFile(const std::filesystem::path& file_name, const TUTF8Encoding& encoding) {
  const FileBytes bytes = read_whole_file(file_name);
  return LoadFromStream(bytes.view(), encoding, file_name);
}

void SaveToStream(ByteSink& stream, std::u16string_view text, const TUTF8Encoding& encoding) {
  stream.write(encoding.GetPreamble());
  write_utf8_text(stream, text);
}

void write_utf8_text(ByteSink& stream, std::u16string_view text) {
  if (text.empty()) return;
  const std::size_t largest_piece = std::min(text.size(), encode_piece_units);
  auto buffer = std::make_unique_for_overwrite<char[]>(max_utf8_length(largest_piece));
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = piece_end(text, begin);
    const std::size_t bytes = convert_utf16_to_utf8_replacing(text.substr(begin, end - begin), buffer.get());
    stream.write(std::string_view(buffer.get(), bytes));
    begin = end;
  }
}

std::size_t mark_size(std::string_view stream_bytes, const EncodingCandidate& candidate) noexcept {
  if (candidate.encoding == TextEncoding::utf16le) return stream_bytes.starts_with("\xFF\xFE") ? 2 : 0;
  if (candidate.encoding == TextEncoding::utf16be) return stream_bytes.starts_with("\xFE\xFF") ? 2 : 0;
  return GetBufferEncoding(stream_bytes, TUTF8Encoding::UTF8());
}

bool may_be_overruled(const EncodingCandidate& candidate) noexcept {
  const bool unicode = candidate.encoding == TextEncoding::utf8 ||
                       candidate.encoding == TextEncoding::utf16le ||
                       candidate.encoding == TextEncoding::utf16be;
  switch (candidate.kind) {
    case EncodingCandidate::Kind::whole:
      return !unicode;
    case EncodingCandidate::Kind::utf8_mixed:
      return true;
    case EncodingCandidate::Kind::utf8_repaired:
      return false;
  }
  return false;
}

Utf8Evidence utf8_evidence(std::string_view whole_file) noexcept {
  const std::string_view text = whole_file.substr(GetBufferEncoding(whole_file, TUTF8Encoding::UTF8()));
  if (!validate_utf8(text).ok()) return Utf8Evidence::ill_formed;
  const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? Utf8Evidence::ascii : Utf8Evidence::beyond_ascii;
}

ScriptReading reading_for(const EncodingCandidate& requested, std::string_view first_bytes,
                          Utf8Evidence utf8) noexcept {
  if (!may_be_overruled(requested)) return {requested};
  for (const TextEncoding utf16 : {TextEncoding::utf16le, TextEncoding::utf16be}) {
    const EncodingCandidate candidate{utf16};
    if (mark_size(first_bytes, candidate) > 0) return {candidate, ReadReason::utf16_mark};
  }
  const EncodingCandidate plain_utf8{};
  // UTF-8+page keeps all that is UTF-8: a file that is UTF-8 throughout is plain UTF-8.
  if (requested.kind == EncodingCandidate::Kind::utf8_mixed)
    return utf8 == Utf8Evidence::ill_formed ? ScriptReading{requested}
                                            : ScriptReading{plain_utf8, ReadReason::same_text};
  const bool signed_file = GetBufferEncoding(first_bytes, TUTF8Encoding::UTF8()) > 0;
  switch (utf8) {
    case Utf8Evidence::ascii:
      // Read either way, ASCII is the same text, and a signature is skipped in every encoding.
      return signed_file ? ScriptReading{plain_utf8, ReadReason::same_text} : ScriptReading{requested};
    case Utf8Evidence::beyond_ascii:
      return {plain_utf8, signed_file ? ReadReason::utf8_signature : ReadReason::valid_utf8};
    case Utf8Evidence::ill_formed:
      // UTF-8 faults are then what the user is told of: the signature vouches for UTF-8.
      return signed_file ? ScriptReading{plain_utf8, ReadReason::utf8_signature} : ScriptReading{requested};
  }
  return {requested};
}

namespace {

// The first unit 0x0000 of UTF-16 in either byte order. Text in Latin
// letters has a zero byte in every unit, so a search for zero bytes would
// stop at each; four units are tested at once instead.
[[nodiscard]] std::size_t find_nul_unit(std::string_view text) noexcept {
  const std::size_t units_end = text.size() & ~std::size_t{1};
  std::size_t at = 0;
  for (; at + 8 <= units_end; at += 8) {
    std::uint64_t units = 0;
    std::memcpy(&units, text.data() + at, sizeof units);
    // A lane that is zero, and only such a lane, borrows into its top bit.
    if (((units - 0x0001000100010001u) & ~units & 0x8000800080008000u) != 0) break;
  }
  for (; at < units_end; at += 2) {
    if (text[at] == '\0' && text[at + 1] == '\0') return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::size_t find_nul(std::string_view text, const EncodingCandidate& candidate) noexcept {
  const bool utf16 =
      candidate.kind == EncodingCandidate::Kind::whole &&
      (candidate.encoding == TextEncoding::utf16le || candidate.encoding == TextEncoding::utf16be);
  return utf16 ? find_nul_unit(text) : text.find('\0');
}

DecodeResult decode_script_text(const EncodingCandidate& candidate, std::string_view text, char16_t* out) {
  if (candidate.kind == EncodingCandidate::Kind::whole)
    return decode_to_utf16_crlf(candidate.encoding, text, out);
  return decode_candidate(candidate, text, out);
}

ScriptOpening examine_script_bytes(std::string_view stream_bytes) {
  for (const TextEncoding utf16 : {TextEncoding::utf16le, TextEncoding::utf16be}) {
    const EncodingCandidate candidate{utf16, EncodingCandidate::Kind::whole};
    if (mark_size(stream_bytes, candidate) > 0) return {candidate, {}};
  }
  const EncodingCandidate utf8{TextEncoding::utf8, EncodingCandidate::Kind::whole};
  const std::string_view text = stream_bytes.substr(mark_size(stream_bytes, utf8));
  // Text encoded twice has bytes above 0x7F, so ASCII needs no detection.
  if (std::ranges::none_of(text, [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; }))
    return {utf8, {}};
  const bool well_formed = validate_utf8(text).ok();
  Detection detection = detect_encoding(stream_bytes);
  // Text encoded twice is well-formed too, but the user chooses whether to undo that.
  if (well_formed && !has_repair(detection)) return {utf8, {}};
  return {std::nullopt, std::move(detection)};
}

std::optional<HeadOpening> examine_script_head(std::string_view head) {
  for (const TextEncoding utf16 : {TextEncoding::utf16le, TextEncoding::utf16be}) {
    const EncodingCandidate candidate{utf16, EncodingCandidate::Kind::whole};
    if (mark_size(head, candidate) > 0) return HeadOpening{{candidate, {}}, false};
  }
  const EncodingCandidate utf8{TextEncoding::utf8, EncodingCandidate::Kind::whole};
  const std::string_view text = head.substr(mark_size(head, utf8));
  // A fault this close to the end may be a character that the head cuts.
  constexpr std::size_t kLongestSequence = 4;
  if (const ConversionResult check = validate_utf8(text);
      check.ok() || check.count + kLongestSequence > text.size())
    return HeadOpening{{utf8, {}}, true};
  std::optional<Detection> detection = detect_encoding_from_head(head);
  if (!detection) return std::nullopt;
  return HeadOpening{{std::nullopt, std::move(*detection)}, false};
}

std::u16string LoadFromStream(std::string_view stream_bytes, const EncodingCandidate& candidate,
                              const std::filesystem::path& source_name) {
  if (is_plain_utf8(candidate) || is_signed_utf8(stream_bytes, candidate)) {
    return LoadFromStream(stream_bytes, TUTF8Encoding::UTF8(), source_name);
  }
  std::size_t fault_offset = 0;
  try {
    const std::size_t mark = mark_size(stream_bytes, candidate);
    const std::string_view text = stream_bytes.substr(mark);
    auto units = std::make_unique_for_overwrite<char16_t[]>(max_decoded_units(text.size()));
    const DecodeResult result = decode_script_text(candidate, text, units.get());
    if (result.ok()) return std::u16string(units.get(), result.count);
    fault_offset = mark + result.count;
  } catch (const std::bad_alloc&) {
    throw EInvalidOperation();  // a text too large to hold is one no editor can take
  }
  MemorySource source(stream_bytes, source_name);
  ScriptRecoder recoder;
  throw EEncodingError(source_name, recoder.locate_fault(source, candidate, fault_offset));
}

void SaveToFile(const std::filesystem::path& file_name, std::u16string_view text,
                const TUTF8Encoding& encoding) {
  ReplacementFile file(file_name);
  SaveToStream(file, text, encoding);
  file.commit();
}

}  // namespace scripttext
