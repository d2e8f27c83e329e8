#pragma once
// The multi-byte pages as ICU decodes them, through the converters the
// registry names, made into the Windows code pages of the same names: the
// source that scripts/make_multi_byte_tables.cpp generates the core's tables
// from, and the reference that the tables are tested against.

#include <string>
#include <string_view>

#include "scripttext/encodings/text_encoding.h"

namespace icu_multi_byte {

// The text as ICU gives it, line breaks as they are, or the fault and its
// byte offset (DecodeResult's count), with `units` then left as it was.
[[nodiscard]] scripttext::DecodeResult decode(scripttext::TextEncoding encoding, std::string_view in,
                                              std::u16string& units);

}  // namespace icu_multi_byte
