// The multi-byte encodings by ICU, with the converters that match the
// Windows code pages of the same names (54936, 950, 932, 949).

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <new>

#include "scripttext/text_encoding_internal.h"

namespace scripttext::detail {
namespace {

[[nodiscard]] const char* converter_name(TextEncoding encoding) noexcept {
  switch (encoding) {
    case TextEncoding::gb18030:
      return "gb18030";
    case TextEncoding::big5:
      return "windows-950-2000";
    case TextEncoding::shift_jis:
      return "ibm-943_P15A-2003";  // ICU's windows-31j
    default:
      return "windows-949-2000";
  }
}

struct ConverterCloser {
  void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A converter that stops at the first sequence it cannot map.
[[nodiscard]] Converter open_strict(TextEncoding encoding) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(converter_name(encoding), &status));
  if (U_FAILURE(status)) throw std::bad_alloc();  // ICU's data is linked in: only memory can be short
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) throw std::bad_alloc();
  return converter;
}

}  // namespace

DecodeResult decode_multi_byte(TextEncoding encoding, std::string_view in, char16_t* out) {
  const Converter converter = open_strict(encoding);
  // No sequence gives more units than it has bytes. The raw text goes to the
  // back half of `out`, and the breaks are spread from there to the front.
  const std::size_t gap = in.size() + 2;
  auto* const raw = reinterpret_cast<UChar*>(out + gap);
  UChar* target = raw;
  const char* source = in.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUnicode(converter.get(), &target, raw + in.size(), &source, in.data() + in.size(), nullptr,
                 /*flush=*/true, &status);
  if (U_FAILURE(status)) {
    char invalid[32];
    std::int8_t invalid_length = sizeof invalid;
    UErrorCode ignored = U_ZERO_ERROR;
    ucnv_getInvalidChars(converter.get(), invalid, &invalid_length, &ignored);
    const auto offset =
        static_cast<std::size_t>(source - in.data()) - static_cast<std::size_t>(invalid_length);
    const DecodeFault fault =
        status == U_TRUNCATED_CHAR_FOUND ? DecodeFault::truncated_sequence : DecodeFault::invalid_sequence;
    return {fault, offset};
  }
  return {DecodeFault::none, spread_breaks_to_front(out, gap, static_cast<std::size_t>(target - raw))};
}

}  // namespace scripttext::detail
