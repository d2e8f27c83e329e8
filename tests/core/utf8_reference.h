/*
 * Code points are the common form here: decode and from_utf16_replacing produce them, with_crlf
 * rewrites their line breaks, and to_utf16 and to_utf8 write them out. A test chains these steps
 * to get the expected output of a conversion. Only decode reports faults, stopping at the first
 * one; from_utf16_replacing substitutes instead, and the two writers check nothing, so surrogates
 * must be kept out before them.
 */
#pragma once
// A slow, obvious model of the codec for the tests to compare against. It is
// written from the RFC 3629 table of well-formed byte sequences and shares no
// code with the codec.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "scripttext/codec/utf8.h"

namespace reference {

using scripttext::Utf8Fault;

struct ByteRange {
  unsigned char low = 0;
  unsigned char high = 0;
  constexpr bool contains(unsigned char byte) const { return byte >= low && byte <= high; }
};

// Only the first `length` ranges count; the rest stay zero and are not read.
struct SequenceRow {
  std::size_t length;
  std::array<ByteRange, 4> bytes;
};

// RFC 3629's table of well-formed sequences, byte range by byte range.
inline constexpr std::array<SequenceRow, 9> well_formed_sequences = {{
    {1, {{{0x00, 0x7F}}}},
    {2, {{{0xC2, 0xDF}, {0x80, 0xBF}}}},
    {3, {{{0xE0, 0xE0}, {0xA0, 0xBF}, {0x80, 0xBF}}}},
    {3, {{{0xE1, 0xEC}, {0x80, 0xBF}, {0x80, 0xBF}}}},
    {3, {{{0xED, 0xED}, {0x80, 0x9F}, {0x80, 0xBF}}}},
    {3, {{{0xEE, 0xEF}, {0x80, 0xBF}, {0x80, 0xBF}}}},
    {4, {{{0xF0, 0xF0}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}}},
    {4, {{{0xF1, 0xF3}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}}},
    {4, {{{0xF4, 0xF4}, {0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}}},
}};

// Why a byte that starts no row of the table is wrong.
inline Utf8Fault fault_of_bad_lead(unsigned char lead) {
  if (lead >= 0x80 && lead <= 0xBF) return Utf8Fault::stray_continuation;
  // These leads could only spell values below 0x80: C1 BF would be 0x7F, which fits in one byte.
  if (lead == 0xC0 || lead == 0xC1) return Utf8Fault::overlong_form;
  if (lead >= 0xF5 && lead <= 0xF7) return Utf8Fault::above_max_code_point;
  return Utf8Fault::invalid_byte;
}

// Why a continuation byte outside its row's narrowed second-byte range is wrong.
inline Utf8Fault fault_of_bad_second_byte(unsigned char lead) {
  // The rows of these leads alone narrow the second byte. E0 9F BF would be U+07FF, which fits in
  // two bytes; ED A0 80 would be the surrogate D800; F4 90 80 80 would be 0x110000.
  switch (lead) {
    case 0xE0:
    case 0xF0:
      return Utf8Fault::overlong_form;
    case 0xED:
      return Utf8Fault::encoded_surrogate;
    default:
      return Utf8Fault::above_max_code_point;  // F4
  }
}

struct Decoded {
  Utf8Fault fault = Utf8Fault::none;
  std::size_t offset = 0;  // of the fault
  std::u32string code_points;
};

inline Decoded decode(std::string_view text) {
  Decoded result;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const SequenceRow* row = nullptr;
    // The rows' first-byte ranges do not overlap, so at most one matches and the loop needs no
    // break.
    for (const SequenceRow& candidate : well_formed_sequences) {
      if (candidate.bytes[0].contains(lead)) row = &candidate;
    }
    auto fail = [&](Utf8Fault fault) {
      result.fault = fault;
      // The offset is where the sequence starts, not where its bad byte stands. Code points
      // decoded earlier stay in the result.
      result.offset = i;
      return result;
    };
    if (row == nullptr) return fail(fault_of_bad_lead(lead));
    // The mask strips the length marker from the lead: 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. E2 82 AC starts as 2, becomes 0x82, then 0x20AC. An ASCII byte is taken whole, since
    // the same shift would cut off its bit 6.
    char32_t code_point = row->length == 1 ? lead : lead & (0xFF >> (row->length + 1));
    for (std::size_t k = 1; k < row->length; ++k) {
      // The end is tested byte by byte, so a bad second byte wins over a missing third: E0 80 at
      // the end of the text is overlong, not truncated.
      if (i + k >= text.size()) return fail(Utf8Fault::truncated_sequence);
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (!row->bytes[k].contains(byte)) {
        const bool continuation = byte >= 0x80 && byte <= 0xBF;
        // Later bytes accept all of 80 to BF, so a mismatch there, like a second byte that is no
        // continuation, means the sequence was cut short: E4 B8 41 is truncated at E4.
        return fail(k == 1 && continuation ? fault_of_bad_second_byte(lead) : Utf8Fault::truncated_sequence);
      }
      code_point = (code_point << 6) | (byte & 0x3F);
    }
    result.code_points.push_back(code_point);
    i += row->length;
  }
  return result;
}

// CR LF, a lone CR and a lone LF each become CR LF.
inline std::u32string with_crlf(const std::u32string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'\r' || text[i] == U'\n') {
      out += U"\r\n";
      // Only CR then LF counts as one break; LF CR gives two, and CR CR LF also gives two.
      if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

inline std::u16string to_utf16(const std::u32string& text) {
  std::u16string out;
  for (char32_t c : text) {
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give D83D and its low ten bits,
      // 0x200, give DE00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

inline std::string to_utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// UTF-16 to code points; an unpaired surrogate becomes U+FFFD.
inline std::u32string from_utf16_replacing(std::u16string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    // A high surrogate pairs only with the unit right after it, so D800 D800 DC00 gives U+FFFD and
    // then U+10000.
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out += static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      out += (high || low) ? U'\uFFFD' : static_cast<char32_t>(unit);
    }
  }
  return out;
}

}  // namespace reference
