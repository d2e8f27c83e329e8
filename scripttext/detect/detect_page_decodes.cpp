// Whether a page decodes the whole file.

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "scripttext/detect/detect_encoding_internal.h"

namespace scripttext::detail {

// Counts the bytes >= 0x80 (and some ASCII ones beside them, which nothing reads).
[[nodiscard]] ByteHistogram high_byte_histogram(std::string_view body) noexcept {
  ByteHistogram counts{};
  const auto* data = reinterpret_cast<const unsigned char*>(body.data());
  std::size_t i = 0;
  for (; i + 8 <= body.size(); i += 8) {
    if ((load_word(body.data() + i) & kHighBits) == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k) ++counts[data[k]];
  }
  for (; i < body.size(); ++i) ++counts[data[i]];
  return counts;
}

// How many bytes of the file the page leaves undefined.
[[nodiscard]] std::size_t undefined_bytes(const SingleBytePage& page, const ByteHistogram& counts) noexcept {
  std::size_t undefined = 0;
  for (const unsigned char byte : page.undefined) undefined += counts[byte];
  return undefined;
}

// Decodes in pieces that end at a line feed, which no multi-byte page uses
// inside a character, so that the scratch room stays small.
[[nodiscard]] DecodeResult decode_in_pieces(TextEncoding encoding, std::string_view body) {
  constexpr std::size_t kPiece = std::size_t{64} * 1024;
  std::vector<char16_t> scratch(max_decoded_units(kPiece));
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.size();
    if (end - start > kPiece) {
      const std::size_t feed = body.rfind('\n', start + kPiece - 1);
      end = feed == std::string_view::npos || feed < start ? 0 : feed + 1;
    }
    if (end == 0) {
      std::vector<char16_t> whole(max_decoded_units(body.size() - start));
      DecodeResult result = decode_to_utf16_crlf(encoding, body.substr(start), whole.data());
      if (!result.ok()) result.count += start;
      return result;
    }
    DecodeResult result = decode_to_utf16_crlf(encoding, body.substr(start, end - start), scratch.data());
    if (!result.ok()) {
      result.count += start;
      return result;
    }
    start = end;
  }
  return {};
}

// The sample is decoded in one piece, since a multi-byte decoder costs much
// to set up. A fault just before the end of a cut line is the cut's doing.
[[nodiscard]] bool sample_decodes(TextEncoding encoding, const Sample& sample) {
  std::vector<char16_t> scratch(max_decoded_units(sample.joined.size()));
  std::size_t start = 0;
  while (start < sample.joined.size()) {
    const DecodeResult result =
        decode_to_utf16_crlf(encoding, std::string_view(sample.joined).substr(start), scratch.data());
    if (result.ok()) return true;
    const std::size_t fault = start + result.count;
    const auto cut = std::lower_bound(sample.cut_ends.begin(), sample.cut_ends.end(), fault);
    if (cut == sample.cut_ends.end() || *cut - fault > 4) return false;
    start = *cut + 1;
  }
  return true;
}

}  // namespace scripttext::detail
