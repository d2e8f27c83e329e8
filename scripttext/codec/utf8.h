#pragma once
// Strict UTF-8 <-> UTF-16 conversion with line-break normalisation.
// Buffer-oriented: callers own the output and size it with the max_* helpers.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace scripttext {

// The byte-order mark U+FEFF in UTF-8: the signature a UTF-8 file may start with.
inline constexpr std::string_view kUtf8Signature = "\xEF\xBB\xBF";

enum class Utf8Fault : std::uint8_t {
  none,
  stray_continuation,    // 80..BF where a lead byte is expected
  truncated_sequence,    // a lead byte not followed by enough continuation bytes
  overlong_form,         // C0, C1, E0 80..9F, F0 80..8F
  encoded_surrogate,     // ED A0..BF (U+D800..U+DFFF)
  above_max_code_point,  // F4 90..BF, F5..F7 (beyond U+10FFFF)
  invalid_byte,          // F8..FF can never appear
};

// A short English name of the fault, for logs and diagnostics.
std::string_view to_string(Utf8Fault fault) noexcept;

// fault == none: count is the number of output units written.
// Otherwise: count is the byte offset of the first ill-formed sequence.
// A result that reports a fault: dropping one unread is a bug, so the compiler says so.
struct [[nodiscard]] ConversionResult {
  Utf8Fault fault = Utf8Fault::none;
  std::size_t count = 0;
  [[nodiscard]] bool ok() const noexcept { return fault == Utf8Fault::none; }
  friend bool operator==(const ConversionResult&, const ConversionResult&) = default;
};

// Every lone LF or lone CR grows to two units; nothing else grows.
constexpr std::size_t max_utf16_crlf_length(std::size_t utf8_bytes) noexcept {
  return 2 * utf8_bytes;
}
constexpr std::size_t max_utf8_crlf_length(std::size_t utf8_bytes) noexcept {
  return 2 * utf8_bytes;
}
constexpr std::size_t max_utf8_length(std::size_t utf16_units) noexcept {
  return 3 * utf16_units;
}

// Decodes well-formed UTF-8 (RFC 3629) into UTF-16 and writes every line
// break (CR LF, lone CR, lone LF) as CR LF; LF CR counts as two breaks.
// `out` must hold max_utf16_crlf_length(in.size()) units. Stops at the first
// ill-formed sequence and reports its byte offset.
ConversionResult convert_utf8_to_utf16_crlf_strict(std::string_view in, char16_t* out) noexcept;

// Same validation and line breaks, but UTF-8 out: what a decode followed by an
// encode gives, without the detour. `out` must hold max_utf8_crlf_length(in.size()).
ConversionResult convert_utf8_to_utf8_crlf_strict(std::string_view in, char* out) noexcept;

// Encodes UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD (EF BF BD).
// `out` must hold max_utf8_length(in.size()) bytes. Returns the bytes written.
std::size_t convert_utf16_to_utf8_replacing(std::u16string_view in, char* out) noexcept;

// Validation only: the first fault and its byte offset, or none and in.size().
ConversionResult validate_utf8(std::string_view in) noexcept;

// The well-formed sequence that `text` starts with, for text that is shown
// even where it is damaged (a name, a message), one character at a time: its
// code point and length, or a length of 0 when it starts with none.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};
[[nodiscard]] CodePoint first_code_point(std::string_view text) noexcept;

// A code point as UTF-16: one unit, or a surrogate pair.
struct Utf16Units {
  char16_t units[2] = {};
  std::size_t size = 0;
};
[[nodiscard]] constexpr Utf16Units utf16_of(char32_t code_point) noexcept {
  if (code_point < 0x10000) return {{static_cast<char16_t>(code_point), 0}, 1};
  return {{static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10)),
           static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF))},
          2};
}

// True when `text` has a CR not followed by LF, or an LF not preceded by CR.
bool has_lone_line_break(std::string_view text) noexcept;
bool has_lone_line_break(std::u16string_view text) noexcept;

// 1-based line and column (in characters) of a place in a text.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

// Counts lines and characters over a text fed in pieces of any size, so that a
// fault found while streaming can be placed. CR LF, lone CR and lone LF each
// end a line. Feed only well-formed UTF-8.
class TextPositionCounter {
 public:
  void feed(std::string_view piece) noexcept;
  TextPosition position() const noexcept { return position_; }

 private:
  TextPosition position_;
  bool after_cr_ = false;
};

// Where the byte at `byte_offset` of a well-formed prefix falls.
TextPosition locate_position(std::string_view text, std::size_t byte_offset) noexcept;

// UTF-8 -> UTF-8 with CR LF over a stream cut into chunks anywhere, even inside
// a sequence or between CR and LF. Offsets in faults count from the first byte
// fed. Output equals convert_utf8_to_utf8_crlf_strict of the whole input.
class Utf8CrlfStreamNormalizer {
 public:
  // Output room that feed() may need for a chunk of `chunk_bytes`.
  static constexpr std::size_t max_output(std::size_t chunk_bytes) noexcept { return 2 * chunk_bytes + 8; }
  // Normalises `chunk` into `out`; returns bytes written or the first fault.
  ConversionResult feed(std::string_view chunk, char* out) noexcept;
  // Ends the stream: flushes a pending line break, or reports a truncated tail.
  // `out` must hold at least 8 bytes.
  ConversionResult finish(char* out) noexcept;
  // Whether the output so far differs from the input so far (a lone break seen).
  bool changed() const noexcept { return changed_; }
  std::uint64_t bytes_fed() const noexcept { return fed_; }

 private:
  char carry_[4] = {};
  std::size_t carry_size_ = 0;
  std::uint64_t fed_ = 0;
  bool after_cr_ = false;
  bool changed_ = false;
};

}  // namespace scripttext
