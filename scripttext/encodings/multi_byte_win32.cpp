// The multi-byte encodings by the system's own converter, which fails on a
// faulty sequence without saying where (see find_multi_byte_fault).

#include <windows.h>

#include <climits>

#include "scripttext/encodings/text_encoding_internal.h"
#include "scripttext/errors.h"

namespace scripttext::detail {
namespace {

// Wine has no table for code page 54936 (gb18030). GBK (936) is its
// two-byte part, so there only the four-byte sequences are refused.
[[nodiscard]] UINT code_page(TextEncoding encoding) noexcept {
  const UINT page = encoding_info(encoding).windows_code_page;
  if (page != 54936) return page;
  static const UINT gb18030 = [] {
    wchar_t unit;
    return MultiByteToWideChar(54936, MB_ERR_INVALID_CHARS, "a", 1, &unit, 1) == 1 ? 54936u : 936u;
  }();
  return gb18030;
}

// The units written, or 0 when some sequence is faulty. `in` is never empty:
// the system refuses an empty input.
[[nodiscard]] std::size_t convert(UINT page, std::string_view in, char16_t* out) noexcept {
  const int written = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                                          reinterpret_cast<wchar_t*>(out), static_cast<int>(in.size()));
  return written > 0 ? static_cast<std::size_t>(written) : 0;
}

}  // namespace

DecodeResult decode_multi_byte(TextEncoding encoding, std::string_view in, char16_t* out) {
  if (in.empty()) return {DecodeFault::none, 0};
  if (in.size() > INT_MAX) throw EInvalidOperation();
  // No sequence gives more units than it has bytes. The raw text goes to the
  // back half of `out`, and the breaks are spread from there to the front.
  const std::size_t gap = in.size() + 2;
  const UINT page = code_page(encoding);
  char16_t* const raw = out + gap;
  const std::size_t units = convert(page, in, raw);
  if (units == 0) {
    return find_multi_byte_fault(
        encoding, in, [page, raw](std::string_view prefix) { return convert(page, prefix, raw) != 0; });
  }
  return {DecodeFault::none, spread_breaks_to_front(out, gap, units)};
}

}  // namespace scripttext::detail
