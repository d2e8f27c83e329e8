#pragma once
// The decoders behind decode_to_utf16_crlf, one family to a file. Not part of
// the core's public API.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "scripttext/encodings/encoding_registry.h"
#include "scripttext/encodings/text_encoding.h"

namespace scripttext::detail {

// Writes decoded units with every line break as CR LF: a CR always becomes
// CR LF, so the LF of a CR LF pair is dropped and a lone LF gains its CR.
class CrlfWriter {
 public:
  explicit CrlfWriter(char16_t* out) noexcept : out_(out) {}

  void put(char16_t unit) noexcept {
    if (unit == u'\r') {
      *out_++ = u'\r';
      *out_++ = u'\n';
    } else if (unit != u'\n' || !after_cr_) {
      if (unit == u'\n') *out_++ = u'\r';
      *out_++ = unit;
    }
    after_cr_ = unit == u'\r';
  }
  [[nodiscard]] char16_t* position() const noexcept { return out_; }

 private:
  char16_t* out_;
  bool after_cr_ = false;
};

// Rewrites `count` units that start `gap` units into `out` (gap >= count + 2)
// at its start with CR LF breaks. The writes never overtake the reads, because
// each unit gives at most two. Returns the units written.
[[nodiscard]] std::size_t spread_breaks_to_front(char16_t* out, std::size_t gap, std::size_t count) noexcept;

[[nodiscard]] DecodeResult decode_single_byte(const UpperHalf& table, std::string_view in,
                                              char16_t* out) noexcept;

// gb18030, Big5, Shift_JIS and EUC-KR, by the system's converter.
[[nodiscard]] DecodeResult decode_multi_byte(TextEncoding encoding, std::string_view in, char16_t* out);

// How many bytes a multi-byte sequence takes, from its first two bytes
// (`second` is 0 at the end of the input): the encodings' structure, which
// places a fault when the converter does not say where it is.
[[nodiscard]] std::size_t multi_byte_sequence_length(TextEncoding encoding, unsigned char lead,
                                                     unsigned char second) noexcept;

// The first faulty sequence of `in`, which a converter refuses as a whole but
// without saying where: each prefix that ends on a sequence boundary before
// it decodes, and each one that takes it in fails, so a binary search over
// the boundaries finds it. `decodes(prefix)` runs the converter.
template <class Decodes>
[[nodiscard]] DecodeResult find_multi_byte_fault(TextEncoding encoding, std::string_view in,
                                                 Decodes&& decodes) {
  struct Sequence {
    std::size_t start;
    std::size_t end;  // may lie past the input when the input ends inside it
  };
  std::vector<Sequence> sequences;
  for (std::size_t at = 0; at < in.size();) {
    const auto lead = static_cast<unsigned char>(in[at]);
    const auto second = static_cast<unsigned char>(at + 1 < in.size() ? in[at + 1] : 0);
    const std::size_t end = at + multi_byte_sequence_length(encoding, lead, second);
    sequences.push_back({at, end});
    at = end;
  }
  std::size_t low = 0;
  std::size_t high = sequences.size() - 1;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (decodes(in.substr(0, std::min(sequences[middle].end, in.size())))) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  const Sequence& faulty = sequences[low];
  return {faulty.end > in.size() ? DecodeFault::truncated_sequence : DecodeFault::invalid_sequence,
          faulty.start};
}

}  // namespace scripttext::detail
