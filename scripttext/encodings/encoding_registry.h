#pragma once
// Every encoding Quorvane reads, one row each: its names, how it is decoded
// on each system, and what detection makes of it. A new encoding is a new
// enumerator and a new row; every decoder and list follows from the row.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "scripttext/encodings/text_encoding.h"

namespace scripttext {

enum class EncodingKind : std::uint8_t { utf8, utf16, single_byte, multi_byte };

// How a multi-byte page builds its sequences: their lengths, and which
// characters detection finds common.
enum class MultiByteLayout : std::uint8_t { none, gb18030, big5, shift_jis, euc_kr };

// Bytes 0x80..0xFF of a single-byte page; kUndefinedUnit where the page has none.
using UpperHalf = std::array<char16_t, 128>;
inline constexpr char16_t kUndefinedUnit = 0xFFFF;

inline constexpr std::size_t kMaxLabels = 16;
inline constexpr std::size_t kMaxLanguages = 8;

struct EncodingInfo {
  TextEncoding id{};
  std::string_view name{};  // WHATWG's, or the ISO standard's
  EncodingKind kind{};
  // Lower case, each naming this row alone; the name is a label too. The
  // first `common_labels` are the ones people write most.
  std::array<std::string_view, kMaxLabels> labels{};
  std::size_t common_labels = 0;
  // Also "cp1251", "win-1251", "windows1251", "ms1251", "1251", ... for its
  // Windows code page.
  bool windows_aliases = false;
  const UpperHalf* upper_half = nullptr;  // single-byte pages
  unsigned windows_code_page = 0;         // what MultiByteToWideChar knows it by
  std::string_view icu_converter{};       // multi-byte pages: what their tables come from
  MultiByteLayout layout = MultiByteLayout::none;
  // Proposed by detection, tried in this order (1 first); 0: only when named.
  int detection_order = 0;
  // How rarely scripts turn up in it (a survey of public plugin sources): a
  // small cost that breaks ties between equal texts.
  double prior_bits = 0;
  // The languages (letter_stats' model names) its single-byte text is scored by.
  std::array<std::string_view, kMaxLanguages> languages{};
};

// Every row, in the order of TextEncoding.
[[nodiscard]] std::span<const EncodingInfo> encoding_registry() noexcept;
[[nodiscard]] const EncodingInfo& encoding_info(TextEncoding encoding) noexcept;

// The spellings besides "windows-NNNN" that a row with windows_aliases answers to.
inline constexpr std::array<std::string_view, 8> kWindowsAliasPrefixes = {"windows", "win-", "win", "x-cp",
                                                                          "cp",      "ms-",  "ms",  ""};

}  // namespace scripttext
