// The multi-byte encodings by tables that scripts/make_multi_byte_tables.cpp
// generates from ICU, so that no ICU is needed to run: a build linked for any
// Linux distribution stays small. The tables keep each fault where ICU puts
// it: at the first byte of the sequence that fails.

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <span>

#include "scripttext/codec/utf8.h"
#include "scripttext/encodings/text_encoding_internal.h"

namespace scripttext::detail {
namespace {

// In `single`: a byte that leads a longer sequence. A page maps no byte to it.
constexpr char16_t kLeadByte = 0xFFFE;
// Anywhere: a byte or a sequence that is a fault.
constexpr char16_t kFault = 0xFFFF;
constexpr unsigned kFirstTrail = 0x40;

// gb18030's four-byte sequences, numbered in order from 81 30 81 30: from
// `first` on, consecutive code points from `code_point` (0: each is a
// fault), up to the next run.
struct FourByteRun {
  std::uint32_t first;
  char32_t code_point;
};

struct MultiByteTable {
  std::array<char16_t, 256> single;
  std::array<std::array<char16_t, 256 - kFirstTrail>, 128> pairs;  // [lead - 0x80][trail - 0x40]
  std::span<const FourByteRun> four_byte_runs{};
};

#include "scripttext/encodings/multi_byte_tables.inc"

[[nodiscard]] const MultiByteTable& table_of(TextEncoding encoding) noexcept {
  switch (encoding) {
    case TextEncoding::big5:
      return big5_table;
    case TextEncoding::shift_jis:
      return shift_jis_table;
    case TextEncoding::euc_kr:
      return euc_kr_table;
    default:
      return gb18030_table;
  }
}

struct Sequence {
  DecodeFault fault = DecodeFault::none;
  std::size_t length = 0;
  char32_t code_point = 0;
};
constexpr Sequence kTruncated{DecodeFault::truncated_sequence};
constexpr Sequence kInvalid{DecodeFault::invalid_sequence};

[[nodiscard]] bool is_digit(unsigned char byte) noexcept {
  return byte >= '0' && byte <= '9';
}

[[nodiscard]] char32_t four_byte_code_point(std::span<const FourByteRun> runs,
                                            const unsigned char* in) noexcept {
  const std::uint32_t number =
      (((in[0] - 0x81u) * 10 + (in[1] - 0x30u)) * 126 + (in[2] - 0x81u)) * 10 + (in[3] - 0x30u);
  const auto after = std::upper_bound(runs.begin(), runs.end(), number,
                                      [](std::uint32_t n, const FourByteRun& run) { return n < run.first; });
  const FourByteRun& run = *std::prev(after);  // the first run starts at 0
  return run.code_point == 0 ? 0 : run.code_point + (number - run.first);
}

// Lead, digit, lead, digit, each byte checked as it comes, as ICU does: the
// input may end before a byte that would have been wrong.
[[nodiscard]] Sequence read_four_bytes(const MultiByteTable& table, const unsigned char* in,
                                       std::size_t left) {
  if (left < 3) return kTruncated;
  if (table.single[in[2]] != kLeadByte) return kInvalid;
  if (left < 4) return kTruncated;
  if (!is_digit(in[3])) return kInvalid;
  const char32_t code_point = four_byte_code_point(table.four_byte_runs, in);
  if (code_point == 0) return kInvalid;
  return {DecodeFault::none, 4, code_point};
}

// The sequence that the lead byte at `in` starts.
[[nodiscard]] Sequence read_sequence(const MultiByteTable& table, const unsigned char* in, std::size_t left) {
  if (left < 2) return kTruncated;
  if (!table.four_byte_runs.empty() && is_digit(in[1])) return read_four_bytes(table, in, left);
  const char16_t unit = in[1] < kFirstTrail ? kFault : table.pairs[in[0] - 0x80u][in[1] - kFirstTrail];
  if (unit == kFault) return kInvalid;
  return {DecodeFault::none, 2, unit};
}

void put_code_point(CrlfWriter& writer, char32_t code_point) noexcept {
  const Utf16Units units = utf16_of(code_point);
  for (std::size_t i = 0; i < units.size; ++i) writer.put(units.units[i]);
}

}  // namespace

DecodeResult decode_multi_byte(TextEncoding encoding, std::string_view text, char16_t* out) {
  const MultiByteTable& table = table_of(encoding);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  CrlfWriter writer(out);
  for (std::size_t at = 0; at < text.size();) {
    const char16_t single = table.single[in[at]];
    if (single == kFault) return {DecodeFault::invalid_sequence, at};
    if (single != kLeadByte) {
      writer.put(single);
      ++at;
      continue;
    }
    const Sequence sequence = read_sequence(table, in + at, text.size() - at);
    if (sequence.fault != DecodeFault::none) return {sequence.fault, at};
    put_code_point(writer, sequence.code_point);
    at += sequence.length;
  }
  return {DecodeFault::none, static_cast<std::size_t>(writer.position() - out)};
}

}  // namespace scripttext::detail
