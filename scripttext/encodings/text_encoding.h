#pragma once
// The encodings a script can arrive in, by their WHATWG names, and strict
// decoding of each into the editor's text: UTF-16 with every line break as
// CR LF. A byte that an encoding leaves undefined is a fault, placed exactly
// as a UTF-8 fault is.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "scripttext/codec/utf8.h"

namespace scripttext {

enum class TextEncoding : std::uint8_t {
  utf8,
  utf16le,  // only after its byte-order mark
  utf16be,  // only after its byte-order mark
  windows_1250,
  windows_1251,
  windows_1252,
  windows_1253,
  windows_1254,
  windows_1255,
  windows_1256,
  windows_1257,
  windows_1258,
  windows_874,
  koi8_r,
  koi8_u,
  ibm866,
  iso_8859_1,
  iso_8859_2,
  iso_8859_4,
  iso_8859_5,
  iso_8859_7,
  iso_8859_9,
  iso_8859_13,
  iso_8859_15,
  gb18030,  // GBK is its two-byte part: one decoder serves both
  big5,
  shift_jis,
  euc_kr,  // keep last, or move kEncodingCount with it
};
// What each one is, and its row, is in encoding_registry.h.
inline constexpr std::size_t kEncodingCount = static_cast<std::size_t>(TextEncoding::euc_kr) + 1;

// Every encoding, in the order above.
[[nodiscard]] std::span<const TextEncoding> all_encodings() noexcept;

// The WHATWG name: "UTF-8", "windows-1251", "KOI8-R", "IBM866", "ISO-8859-5",
// "gb18030", "Big5", "Shift_JIS", "EUC-KR", "UTF-16LE", "UTF-16BE".
[[nodiscard]] std::string_view encoding_name(TextEncoding encoding) noexcept;

// A WHATWG label or a common alias ("cp1251", "win-1251", "windows1251",
// "gbk", "sjis", "cp866", "latin2", ...): ASCII case and surrounding ASCII spaces do not
// matter. Nothing for an unknown label.
[[nodiscard]] std::optional<TextEncoding> encoding_from_label(std::string_view label) noexcept;

// One byte decodes to one character, and ASCII stays ASCII.
[[nodiscard]] bool is_single_byte(TextEncoding encoding) noexcept;

enum class DecodeFault : std::uint8_t {
  none,
  undefined_byte,      // a single byte that the code page does not define
  invalid_sequence,    // a multi-byte sequence (or UTF-8 sequence) that is ill-formed or unmapped
  truncated_sequence,  // the input ends inside a sequence (an odd UTF-16 length included)
  unpaired_surrogate,  // UTF-16 only
};

[[nodiscard]] std::string_view to_string(DecodeFault fault) noexcept;

// fault == none: count is the number of UTF-16 units written.
// Otherwise: count is the byte offset of the first faulty byte or sequence.
struct [[nodiscard]] DecodeResult {
  DecodeFault fault = DecodeFault::none;
  std::size_t count = 0;
  [[nodiscard]] bool ok() const noexcept { return fault == DecodeFault::none; }
  friend bool operator==(const DecodeResult&, const DecodeResult&) = default;
};

// Room that decode_to_utf16_crlf needs for `bytes` of input, in any encoding.
constexpr std::size_t max_decoded_units(std::size_t bytes) noexcept {
  return 2 * bytes + 2;
}

// Decodes `in` strictly and writes every line break (CR LF, lone CR, lone LF)
// as CR LF. `in` holds no byte-order mark or signature: callers strip it. For
// UTF-8 this is convert_utf8_to_utf16_crlf_strict. `out` must hold
// max_decoded_units(in.size()) units.
[[nodiscard]] DecodeResult decode_to_utf16_crlf(TextEncoding encoding, std::string_view in, char16_t* out);

// Where the byte at `byte_offset` falls, counted in the text decoded from a
// well-formed prefix in[0, byte_offset): lines end at CR LF, lone CR or lone LF.
[[nodiscard]] TextPosition locate_position(TextEncoding encoding, std::string_view in,
                                           std::size_t byte_offset);

}  // namespace scripttext
