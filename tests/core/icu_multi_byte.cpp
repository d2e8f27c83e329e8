#include "tests/core/icu_multi_byte.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "scripttext/encodings/encoding_registry.h"

namespace icu_multi_byte {
namespace {

using scripttext::DecodeFault;
using scripttext::DecodeResult;
using scripttext::TextEncoding;

struct ConverterCloser {
  void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's Shift_JIS tables are IBM's. Code page 932 differs from them in four
// single bytes: it maps 0x80 to U+0080, which IBM leaves out, and keeps 0x1A,
// 0x1C and 0x7F as themselves, which IBM turns into U+001C, U+007F and U+001A.
// No two-byte sequence gives any of these characters.
void take_0x80_as_u0080(const void*, UConverterToUnicodeArgs* args, const char* units, int32_t length,
                        UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR || length != 1 || static_cast<unsigned char>(units[0]) != 0x80) return;
  *status = U_ZERO_ERROR;
  const UChar unit = 0x80;
  ucnv_cbToUWriteUChars(args, &unit, 1, 0, status);
}

void undo_ibm_control_swap(std::u16string& text) noexcept {
  for (char16_t& unit : text) {
    switch (unit) {
      case 0x1C:
        unit = 0x1A;
        break;
      case 0x7F:
        unit = 0x1C;
        break;
      case 0x1A:
        unit = 0x7F;
        break;
      default:
        break;
    }
  }
}

// A converter that stops at the first sequence it cannot map.
[[nodiscard]] Converter open_strict(TextEncoding encoding) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string name(scripttext::encoding_info(encoding).icu_converter);
  Converter converter(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU has no converter " + name);
  const UConverterToUCallback callback =
      encoding == TextEncoding::shift_jis ? take_0x80_as_u0080 : UCNV_TO_U_CALLBACK_STOP;
  ucnv_setToUCallBack(converter.get(), callback, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) throw std::runtime_error("cannot set the callback of " + name);
  return converter;
}

}  // namespace

DecodeResult decode(TextEncoding encoding, std::string_view in, std::u16string& units) {
  const Converter converter = open_strict(encoding);
  // No sequence gives more units than it has bytes.
  std::u16string raw(in.size(), u'\0');
  UChar* target = raw.data();
  const char* source = in.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUnicode(converter.get(), &target, raw.data() + raw.size(), &source, in.data() + in.size(), nullptr,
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
  raw.resize(static_cast<std::size_t>(target - raw.data()));
  if (encoding == TextEncoding::shift_jis) undo_ibm_control_swap(raw);
  units = std::move(raw);
  return {DecodeFault::none, units.size()};
}

}  // namespace icu_multi_byte
