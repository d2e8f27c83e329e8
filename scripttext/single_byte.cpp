// The single-byte code pages: a table for the upper half, ASCII below it.

#include "scripttext/text_encoding_internal.h"

namespace scripttext::detail {
namespace {

#include "scripttext/code_page_tables.inc"

}  // namespace

// IBM866 has no case of its own and comes from the default, as would an encoding that is not
// single-byte: the caller must sort those out first.
const UpperHalf& upper_half(TextEncoding encoding) noexcept {
  switch (encoding) {
    case TextEncoding::windows_1250:
      return windows_1250_upper;
    case TextEncoding::windows_1251:
      return windows_1251_upper;
    case TextEncoding::windows_1252:
      return windows_1252_upper;
    case TextEncoding::windows_1253:
      return windows_1253_upper;
    case TextEncoding::windows_1254:
      return windows_1254_upper;
    case TextEncoding::windows_1255:
      return windows_1255_upper;
    case TextEncoding::windows_1256:
      return windows_1256_upper;
    case TextEncoding::windows_1257:
      return windows_1257_upper;
    case TextEncoding::windows_1258:
      return windows_1258_upper;
    case TextEncoding::koi8_r:
      return koi8_r_upper;
    case TextEncoding::koi8_u:
      return koi8_u_upper;
    default:
      return ibm866_upper;
  }
}

// `out` needs more room than one unit per byte, because a lone CR or LF is written as CR LF.
DecodeResult decode_single_byte(const UpperHalf& table, std::string_view in, char16_t* out) noexcept {
  CrlfWriter writer(out);
  for (std::size_t offset = 0; offset < in.size(); ++offset) {
    const auto byte = static_cast<unsigned char>(in[offset]);
    if (byte < 0x80) {
      writer.put(byte);
      continue;
    }
    // The table starts at byte 0x80, so 0xC0 is entry 64.
    const char16_t unit = table[byte - 0x80];
    // On a fault the count is the offset of the bad byte in `in`, not a number of units.
    if (unit == kUndefinedUnit) return {DecodeFault::undefined_byte, offset};
    writer.put(unit);
  }
  // Measured from the writer, since added break units make it differ from in.size().
  return {DecodeFault::none, static_cast<std::size_t>(writer.position() - out)};
}

}  // namespace scripttext::detail
