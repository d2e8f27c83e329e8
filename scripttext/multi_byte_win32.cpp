// The multi-byte encodings by the system's own converter, which fails on a
// faulty sequence without saying where: the fault is then found by decoding
// ever shorter prefixes that end on a sequence boundary.

#include <windows.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "scripttext/errors.h"
#include "scripttext/text_encoding_internal.h"

namespace scripttext::detail {
namespace {

// Wine has no table for code page 54936. GBK (936) is its two-byte part, so
// there only the four-byte sequences are refused.
[[nodiscard]] UINT gb18030_code_page() noexcept {
  static const UINT page = [] {
    wchar_t unit;
    return MultiByteToWideChar(54936, MB_ERR_INVALID_CHARS, "a", 1, &unit, 1) == 1 ? 54936u : 936u;
  }();
  return page;
}

[[nodiscard]] UINT code_page(TextEncoding encoding) noexcept {
  switch (encoding) {
    case TextEncoding::gb18030:
      return gb18030_code_page();
    case TextEncoding::big5:
      return 950;
    case TextEncoding::shift_jis:
      return 932;
    default:
      return 949;
  }
}

// The units written, or 0 when some sequence is faulty. `in` is never empty:
// the system refuses an empty input.
[[nodiscard]] std::size_t convert(UINT page, std::string_view in, char16_t* out) noexcept {
  const int written = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                                          reinterpret_cast<wchar_t*>(out), static_cast<int>(in.size()));
  return written > 0 ? static_cast<std::size_t>(written) : 0;
}

struct Sequence {
  std::size_t start;
  std::size_t end;  // may lie past the input when the input ends inside it
};

[[nodiscard]] std::vector<Sequence> sequences_of(TextEncoding encoding, std::string_view in) {
  std::vector<Sequence> sequences;
  for (std::size_t at = 0; at < in.size();) {
    const auto lead = static_cast<unsigned char>(in[at]);
    const auto second = static_cast<unsigned char>(at + 1 < in.size() ? in[at + 1] : 0);
    const std::size_t end = at + multi_byte_sequence_length(encoding, lead, second);
    sequences.push_back({at, end});
    at = end;
  }
  return sequences;
}

// The first sequence that the system refuses: each prefix that ends on a
// boundary before it decodes, and each one that takes it in fails. The whole
// input is known to fail.
[[nodiscard]] DecodeResult find_fault(TextEncoding encoding, std::string_view in, char16_t* scratch) {
  const std::vector<Sequence> sequences = sequences_of(encoding, in);
  const auto fails_through = [&](std::size_t k) {
    return convert(code_page(encoding), in.substr(0, std::min(sequences[k].end, in.size())), scratch) == 0;
  };
  std::size_t low = 0;
  std::size_t high = sequences.size() - 1;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (fails_through(middle)) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  const Sequence& faulty = sequences[low];
  const DecodeFault fault =
      faulty.end > in.size() ? DecodeFault::truncated_sequence : DecodeFault::invalid_sequence;
  return {fault, faulty.start};
}

}  // namespace

DecodeResult decode_multi_byte(TextEncoding encoding, std::string_view in, char16_t* out) {
  if (in.empty()) return {DecodeFault::none, 0};
  if (in.size() > INT_MAX) throw EInvalidOperation();
  // No sequence gives more units than it has bytes. The raw text goes to the
  // back half of `out`, and the breaks are spread from there to the front.
  const std::size_t gap = in.size() + 2;
  const std::size_t units = convert(code_page(encoding), in, out + gap);
  if (units == 0) return find_fault(encoding, in, out + gap);
  return {DecodeFault::none, spread_breaks_to_front(out, gap, units)};
}

}  // namespace scripttext::detail
