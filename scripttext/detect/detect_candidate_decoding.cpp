// Decoding a candidate: a whole page, a mixed file or a repaired one.

#include <cstddef>
#include <string_view>
#include <vector>

#include "scripttext/detect/detect_encoding.h"
#include "scripttext/detect/detect_encoding_internal.h"

namespace scripttext {

using namespace detail;

namespace {

// The count is a fault's offset on failure but the units written on success, so only a failure
// moves.
[[nodiscard]] DecodeResult shifted(DecodeResult result, std::size_t by) noexcept {
  if (!result.ok()) result.count += by;
  return result;
}

// Decodes invalid runs by the candidate's page and the text between them as UTF-8. Valid runs are
// not decoded when reported; they wait from kept_from until the next invalid run or the end. With
// ten bytes and an invalid run at 4 of length 2, the pieces are 0 to 4, 4 to 6 and 6 to 10.
[[nodiscard]] DecodeResult decode_mixed(TextEncoding encoding, std::string_view body, char16_t* out) {
  std::size_t written = 0;
  std::size_t kept_from = 0;
  DecodeResult fault;
  auto decode_kept = [&](std::size_t end) {
    const auto piece = body.substr(kept_from, end - kept_from);
    const DecodeResult result = decode_to_utf16_crlf(TextEncoding::utf8, piece, out + written);
    if (!result.ok()) return shifted(result, kept_from);
    written += result.count;
    return DecodeResult{};
  };
  for_each_run(body, [&](std::size_t offset, std::size_t length, bool valid) {
    // The first fault stops the decoding, though the remaining runs may still be reported.
    if (valid || !fault.ok()) return;
    fault = decode_kept(offset);
    if (!fault.ok()) return;
    const DecodeResult result = decode_to_utf16_crlf(encoding, body.substr(offset, length), out + written);
    if (!result.ok()) {
      fault = shifted(result, offset);
      return;
    }
    written += result.count;
    kept_from = offset + length;
  });
  if (!fault.ok()) return fault;
  // The text after the last invalid run has not been decoded yet.
  fault = decode_kept(body.size());
  if (!fault.ok()) return fault;
  return {DecodeFault::none, written};
}

[[nodiscard]] DecodeResult decode_repaired(TextEncoding encoding, std::string_view body, char16_t* out) {
  // undo_page relies on valid UTF-8, so this pass checks it first; its output is overwritten
  // below.
  if (const DecodeResult check = decode_to_utf16_crlf(TextEncoding::utf8, body, out); !check.ok())
    return check;
  const SingleBytePage* page = single_byte_page(encoding);
  if (page == nullptr) return {DecodeFault::invalid_sequence, 0};
  std::vector<std::size_t> offsets;
  const auto bytes = undo_page(*page, body, &offsets);
  // The last offset recorded is that of the character with no byte in the page.
  if (!bytes) return {DecodeFault::invalid_sequence, offsets.back()};
  const DecodeResult result = decode_to_utf16_crlf(TextEncoding::utf8, *bytes, out);
  // Maps the fault back to the body: for C3 83 C2 A9 undone to two bytes, the offsets are 0 and 2,
  // so a fault at byte 1 is reported at 2.
  if (!result.ok()) return {result.fault, offsets[result.count]};
  return result;
}

}  // namespace

DecodeResult decode_candidate(const EncodingCandidate& candidate, std::string_view bytes, char16_t* out) {
  const auto mark = utf16_mark(bytes);
  const bool utf16 =
      candidate.encoding == TextEncoding::utf16le || candidate.encoding == TextEncoding::utf16be;
  // A UTF-16 mark is skipped only if it matches the candidate's byte order; otherwise it stays in
  // the body.
  const std::size_t skipped =
      utf16 ? (mark == candidate.encoding ? 2 : 0) : bytes.size() - skip_signature(bytes).size();
  const std::string_view body = bytes.substr(skipped);
  switch (candidate.kind) {
    case EncodingCandidate::Kind::utf8_mixed:
      return shifted(decode_mixed(candidate.encoding, body, out), skipped);
    case EncodingCandidate::Kind::utf8_repaired:
      return shifted(decode_repaired(candidate.encoding, body, out), skipped);
    case EncodingCandidate::Kind::whole:
      break;
  }
  return shifted(decode_to_utf16_crlf(candidate.encoding, body, out), skipped);
}

}  // namespace scripttext
