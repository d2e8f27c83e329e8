// Double encoding: UTF-8 whose characters are, byte for byte, a legacy page's
// reading of UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripttext/detect_encoding_internal.h"
#include "scripttext/utf8.h"

namespace scripttext::detail {
namespace {

[[nodiscard]] std::optional<unsigned char> byte_for(const SingleBytePage& page, char32_t code) noexcept {
  if (code < 0x80) return static_cast<unsigned char>(code);
  for (unsigned byte = 0x80; byte < 256; ++byte) {
    if (page.bytes[byte].kind != ByteKind::undefined && page.bytes[byte].unit == code) {
      return static_cast<unsigned char>(byte);
    }
  }
  return std::nullopt;
}

// Reads one character of valid UTF-8 at `i`, and moves past it.
[[nodiscard]] char32_t next_code(std::string_view text, std::size_t& i) noexcept {
  const auto lead = static_cast<unsigned char>(text[i]);
  const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (int n = 1; n < length; ++n) code = code << 6 | (static_cast<unsigned char>(text[i + n]) & 0x3F);
  i += static_cast<std::size_t>(length);
  return code;
}

}  // namespace

// The bytes that `page` turns the valid UTF-8 `text` back into, when each of
// its characters has a byte there. `offsets`, when given, gets each new byte's
// offset in `text`, and last the offset of a character that has none.
[[nodiscard]] std::optional<std::string> undo_page(const SingleBytePage& page, std::string_view text,
                                                   std::vector<std::size_t>* offsets = nullptr) {
  std::string bytes;
  bytes.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    const auto byte = byte_for(page, next_code(text, i));
    if (offsets != nullptr) offsets->push_back(at);
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<char>(*byte));
  }
  return bytes;
}

[[nodiscard]] bool looks_doubly_encoded(const SingleBytePage& page, std::string_view body) {
  // Stops at the first character the page lacks, or the first byte that
  // cannot follow in UTF-8: genuine text fails within a few characters.
  std::string bytes;
  std::size_t i = 0;
  int pending = 0;
  bool any_sequence = false;
  while (i < body.size()) {
    const auto byte = byte_for(page, next_code(body, i));
    if (!byte) return false;
    const bool continuation = (*byte & 0xC0) == 0x80;
    if (pending > 0) {
      if (!continuation) return false;
      --pending;
    } else if (*byte >= 0x80) {
      if (continuation || *byte < 0xC2 || *byte > 0xF4) return false;
      pending = *byte < 0xE0 ? 1 : *byte < 0xF0 ? 2 : 3;
      any_sequence = true;
    }
    bytes.push_back(static_cast<char>(*byte));
  }
  return pending == 0 && any_sequence && validate_utf8(bytes).ok();
}

}  // namespace scripttext::detail
