#pragma once
// Conversions between the core's UTF-8 messages and the window's UTF-16 texts.

#include <string>
#include <string_view>

#include "platform/system.h"

namespace platform {

// Ill-formed input becomes U+FFFD; it never fails.
[[nodiscard]] UnicodeString utf16_from_utf8(std::string_view text);
[[nodiscard]] std::string utf8_from_utf16(std::u16string_view text);

}  // namespace platform
