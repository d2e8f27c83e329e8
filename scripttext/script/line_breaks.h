#pragma once
// The line breaks a script's bytes hold as they are read, before recoding
// makes them all CR LF: how many of each kind, and where the first one that
// is not CR LF sits.

#include <cstdint>
#include <optional>
#include <string_view>

#include "scripttext/codec/utf8.h"

namespace scripttext {

struct LineBreakCounts {
  std::uint64_t crlf = 0;
  std::uint64_t lf = 0;  // an LF without a CR before it
  std::uint64_t cr = 0;  // a CR without an LF after it
  friend bool operator==(const LineBreakCounts&, const LineBreakCounts&) = default;
};

// Counts over bytes fed in pieces cut anywhere: a CR that ends one piece and
// an LF that starts the next are one CR LF. In UTF-16 a break is a whole
// code unit; in every other encoding the scripts come in, CR and LF are bytes
// that no longer sequence holds, so they are counted as bytes.
class LineBreakCounter {
 public:
  enum class Units : std::uint8_t { bytes, utf16le, utf16be };
  explicit LineBreakCounter(Units units = Units::bytes) : units_(units) {}

  void feed(std::string_view piece) noexcept;
  // As if the input ended here: a CR still waiting for its LF is lone.
  [[nodiscard]] LineBreakCounts counts() const noexcept;
  [[nodiscard]] std::uint64_t bytes_fed() const noexcept { return fed_; }
  // Whether the input began with the UTF-8 signature.
  [[nodiscard]] bool signed_utf8() const noexcept;
  // Where the first LF or lone CR is, in the text after the signature, when
  // the input is UTF-8 text that began with the signature; nothing when there
  // is none (so far) or the input is not such text.
  [[nodiscard]] std::optional<TextPosition> first_lone_break() const noexcept;

 private:
  void feed_bytes(std::string_view piece) noexcept;
  void tally(std::string_view piece) noexcept;
  void feed_utf16(std::string_view piece) noexcept;
  void look_for_lone_break(std::string_view piece) noexcept;
  void locate(std::uint64_t columns_in_piece) noexcept;
  [[nodiscard]] bool signed_head() const noexcept;

  Units units_;
  std::uint64_t fed_ = 0;
  std::uint64_t all_cr_ = 0;
  std::uint64_t all_lf_ = 0;
  std::uint64_t crlf_ = 0;
  bool after_cr_ = false;
  // UTF-16: the first byte of a unit cut by the end of a piece.
  std::optional<unsigned char> half_unit_;
  // The first three bytes, to know the signature by.
  char head_[3] = {};
  // Placing the first lone break: the lines and characters before it.
  bool placing_ = true;  // until the head shows that the input is not signed
  bool located_ = false;
  bool cr_waits_ = false;             // a CR ended the text looked at so far: its LF may come next
  std::uint64_t lines_before_ = 0;    // CR LFs before the current line
  std::uint64_t columns_before_ = 0;  // characters of the current line looked at so far
  TextPosition lone_break_;
};

}  // namespace scripttext
