/*
 * Converts text between UTF-8 and UTF-16, replacing ill-formed input instead of failing: UTF-8 is
 * decoded here one code point at a time, while the other direction is left to scripttext.
 */
#include "platform/text.h"

#include <memory>

#include "scripttext/utf8.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point that starts at `at`, and how many bytes it takes; an
// ill-formed sequence gives U+FFFD for its first byte.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  // A stray continuation byte (0x80 to 0xBF) also gets length 2 here; the validation below rejects
  // it.
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (at + length > text.size() || !scripttext::validate_utf8(text.substr(at, length)).ok()) {
    return {kReplacement, 1};
  }
  // The mask keeps the lead byte's payload bits: for E2 82 AC, 0x7F >> 3 is 0x0F, leaving 2, and
  // the loop builds 0x20AC.
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (byte(at + i) & 0x3F);
  return {code, length};
}

}  // namespace

UnicodeString utf16_from_utf8(std::string_view text) {
  UnicodeString result;
  // Enough for any input, since no byte yields more than one unit: four bytes give at most two.
  result.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto [code, length] = next_code_point(text, at);
    at += length;
    if (code < 0x10000) {
      result += static_cast<char16_t>(code);
    } else {
      // U+1F600 leaves 0xF600, giving the pair D83D DE00.
      result += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      result += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  return result;
}

std::string utf8_from_utf16(std::u16string_view text) {
  auto buffer = std::make_unique_for_overwrite<char[]>(scripttext::max_utf8_length(text.size()));
  const std::size_t length = scripttext::convert_utf16_to_utf8_replacing(text, buffer.get());
  return std::string(buffer.get(), length);
}

}  // namespace platform
