// Double encoding: UTF-8 whose characters are, byte for byte, a legacy page's
// reading of UTF-8.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripttext/codec/utf8.h"
#include "scripttext/detect/detect_encoding_internal.h"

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

}  // namespace scripttext::detail

namespace scripttext {

bool DoubleEncodingWatch::undecided() const noexcept {
  return std::ranges::any_of(pages_, [](const Page& page) { return !page.failed; });
}

void DoubleEncodingWatch::feed(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size() && undecided();) {
    if (partial_size_ == 0 && static_cast<unsigned char>(bytes[i]) < 0x80) {
      // ASCII stands for itself in every page: only a sequence left open by it fails.
      const auto high = std::find_if(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
      for (Page& page : pages_) page.failed = page.failed || page.pending > 0;
      i = static_cast<std::size_t>(high - bytes.begin());
      continue;
    }
    partial_[partial_size_++] = bytes[i++];
    const auto lead = static_cast<unsigned char>(partial_[0]);
    const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const bool continuation =
        partial_size_ == 1 || (static_cast<unsigned char>(partial_[partial_size_ - 1]) & 0xC0) == 0x80;
    if (length == 1 || !continuation) {
      // Not UTF-8: decoding the file fails on it, and no answer is wanted.
      for (Page& page : pages_) page.failed = true;
      return;
    }
    if (partial_size_ < length) continue;
    std::size_t at = 0;
    const char32_t code = detail::next_code(std::string_view(partial_.data(), length), at);
    partial_size_ = 0;
    for (std::size_t n = 0; n < kPages.size(); ++n) take(n, code);
  }
}

// One character of the text: its byte in the page must carry on the UTF-8
// that the bytes so far begin.
void DoubleEncodingWatch::take(std::size_t n, char32_t code) {
  Page& page = pages_[n];
  if (page.failed) return;
  const auto byte = detail::byte_for(*detail::single_byte_page(kPages[n]), code);
  page.failed = !byte;
  if (page.failed) return;
  const bool continuation = (*byte & 0xC0) == 0x80;
  if (page.pending > 0) {
    page.failed = !continuation;
    page.sequence[page.sequence_size++] = static_cast<char>(*byte);
    if (page.failed || --page.pending > 0) return;
    page.failed = !validate_utf8(std::string_view(page.sequence.data(), page.sequence_size)).ok();
    return;
  }
  if (*byte < 0x80) return;
  page.failed = continuation || *byte < 0xC2 || *byte > 0xF4;
  page.pending = *byte < 0xE0 ? 1 : *byte < 0xF0 ? 2 : 3;
  page.sequence[0] = static_cast<char>(*byte);
  page.sequence_size = 1;
  page.any_sequence = true;
}

std::optional<EncodingCandidate> DoubleEncodingWatch::repair() const noexcept {
  for (std::size_t n = 0; n < kPages.size(); ++n) {
    const Page& page = pages_[n];
    if (!page.failed && page.pending == 0 && page.any_sequence && partial_size_ == 0)
      return EncodingCandidate{kPages[n], EncodingCandidate::Kind::utf8_repaired, -1};
  }
  return std::nullopt;
}

Detection utf8_detection(const DoubleEncodingWatch& watch) {
  Detection detection;
  detection.candidates.push_back({TextEncoding::utf8, EncodingCandidate::Kind::whole, 0});
  if (const auto repair = watch.repair()) {
    detection.candidates.push_back(*repair);
    return detection;
  }
  detection.sure = true;
  return detection;
}

}  // namespace scripttext
