/*
 * Turns encoding labels into encodings, and bytes in those encodings into UTF-16 with CR LF
 * breaks. A label is trimmed and lowered, tried as a Windows code page by pattern, and then looked
 * up in a table. Decoding goes through one switch to the UTF-8, UTF-16, multi-byte or single-byte
 * decoder, and the result's count means units written on success but the byte offset of the fault
 * on failure. Finding a line and column builds on that: it decodes the text before an offset and
 * counts through the units.
 */
#include "scripttext/text_encoding.h"

#include <algorithm>
#include <array>
#include <vector>

#include "scripttext/text_encoding_internal.h"

namespace scripttext {
namespace {

// Kept by hand: an encoding added to the enum must be added here as well as to the switches below.
constexpr std::array kAllEncodings = {
    TextEncoding::utf8,         TextEncoding::utf16le,      TextEncoding::utf16be,
    TextEncoding::windows_1250, TextEncoding::windows_1251, TextEncoding::windows_1252,
    TextEncoding::windows_1253, TextEncoding::windows_1254, TextEncoding::windows_1255,
    TextEncoding::windows_1256, TextEncoding::windows_1257, TextEncoding::windows_1258,
    TextEncoding::koi8_r,       TextEncoding::koi8_u,       TextEncoding::ibm866,
    TextEncoding::gb18030,      TextEncoding::big5,         TextEncoding::shift_jis,
    TextEncoding::euc_kr,
};

// The label must be in lower case and without outer spaces, because it is compared as it stands
// with a normalized key.
struct Label {
  std::string_view label;
  TextEncoding encoding;
};

// The WHATWG labels of our encodings, then the aliases that tools and people
// commonly write. The windows-125x family is matched by pattern instead.
constexpr Label kLabels[] = {
    // UTF-8
    {"unicode-1-1-utf-8", TextEncoding::utf8},
    {"unicode11utf8", TextEncoding::utf8},
    {"unicode20utf8", TextEncoding::utf8},
    {"utf-8", TextEncoding::utf8},
    {"utf8", TextEncoding::utf8},
    {"x-unicode20utf8", TextEncoding::utf8},
    {"utf_8", TextEncoding::utf8},
    {"cp65001", TextEncoding::utf8},
    // UTF-16
    {"csunicode", TextEncoding::utf16le},
    {"iso-10646-ucs-2", TextEncoding::utf16le},
    {"ucs-2", TextEncoding::utf16le},
    {"unicode", TextEncoding::utf16le},
    {"unicodefeff", TextEncoding::utf16le},
    {"utf-16", TextEncoding::utf16le},
    {"utf-16le", TextEncoding::utf16le},
    {"utf16le", TextEncoding::utf16le},
    {"utf_16le", TextEncoding::utf16le},
    {"unicodefffe", TextEncoding::utf16be},
    {"utf-16be", TextEncoding::utf16be},
    {"utf16be", TextEncoding::utf16be},
    {"utf_16be", TextEncoding::utf16be},
    // windows-1252 also answers to Latin-1 and ASCII
    {"ansi_x3.4-1968", TextEncoding::windows_1252},
    {"ascii", TextEncoding::windows_1252},
    {"cp819", TextEncoding::windows_1252},
    {"csisolatin1", TextEncoding::windows_1252},
    {"ibm819", TextEncoding::windows_1252},
    {"iso-8859-1", TextEncoding::windows_1252},
    {"iso-ir-100", TextEncoding::windows_1252},
    {"iso8859-1", TextEncoding::windows_1252},
    {"iso88591", TextEncoding::windows_1252},
    {"iso_8859-1", TextEncoding::windows_1252},
    {"iso_8859-1:1987", TextEncoding::windows_1252},
    {"l1", TextEncoding::windows_1252},
    {"latin1", TextEncoding::windows_1252},
    {"us-ascii", TextEncoding::windows_1252},
    // windows-1254 also answers to Latin-5
    {"csisolatin5", TextEncoding::windows_1254},
    {"iso-8859-9", TextEncoding::windows_1254},
    {"iso-ir-148", TextEncoding::windows_1254},
    {"iso8859-9", TextEncoding::windows_1254},
    {"iso88599", TextEncoding::windows_1254},
    {"iso_8859-9", TextEncoding::windows_1254},
    {"iso_8859-9:1989", TextEncoding::windows_1254},
    {"l5", TextEncoding::windows_1254},
    {"latin5", TextEncoding::windows_1254},
    // KOI8
    {"cskoi8r", TextEncoding::koi8_r},
    {"koi", TextEncoding::koi8_r},
    {"koi8", TextEncoding::koi8_r},
    {"koi8-r", TextEncoding::koi8_r},
    {"koi8_r", TextEncoding::koi8_r},
    {"koi8r", TextEncoding::koi8_r},
    {"koi8-ru", TextEncoding::koi8_u},
    {"koi8-u", TextEncoding::koi8_u},
    {"koi8_u", TextEncoding::koi8_u},
    {"koi8u", TextEncoding::koi8_u},
    // IBM866
    {"866", TextEncoding::ibm866},
    {"cp866", TextEncoding::ibm866},
    {"csibm866", TextEncoding::ibm866},
    {"ibm866", TextEncoding::ibm866},
    {"ibm-866", TextEncoding::ibm866},
    {"dos-866", TextEncoding::ibm866},
    // GBK is the two-byte part of gb18030
    {"chinese", TextEncoding::gb18030},
    {"csgb2312", TextEncoding::gb18030},
    {"csiso58gb231280", TextEncoding::gb18030},
    {"gb2312", TextEncoding::gb18030},
    {"gb_2312", TextEncoding::gb18030},
    {"gb_2312-80", TextEncoding::gb18030},
    {"gbk", TextEncoding::gb18030},
    {"iso-ir-58", TextEncoding::gb18030},
    {"x-gbk", TextEncoding::gb18030},
    {"gb18030", TextEncoding::gb18030},
    {"gb-18030", TextEncoding::gb18030},
    {"cp936", TextEncoding::gb18030},
    {"ms936", TextEncoding::gb18030},
    {"windows-936", TextEncoding::gb18030},
    {"cp54936", TextEncoding::gb18030},
    // Big5
    {"big5", TextEncoding::big5},
    {"big5-hkscs", TextEncoding::big5},
    {"cn-big5", TextEncoding::big5},
    {"csbig5", TextEncoding::big5},
    {"x-x-big5", TextEncoding::big5},
    {"cp950", TextEncoding::big5},
    {"ms950", TextEncoding::big5},
    {"windows-950", TextEncoding::big5},
    // Shift_JIS
    {"csshiftjis", TextEncoding::shift_jis},
    {"ms932", TextEncoding::shift_jis},
    {"ms_kanji", TextEncoding::shift_jis},
    {"shift-jis", TextEncoding::shift_jis},
    {"shift_jis", TextEncoding::shift_jis},
    {"sjis", TextEncoding::shift_jis},
    {"windows-31j", TextEncoding::shift_jis},
    {"x-sjis", TextEncoding::shift_jis},
    {"cp932", TextEncoding::shift_jis},
    {"windows-932", TextEncoding::shift_jis},
    // EUC-KR
    {"cseuckr", TextEncoding::euc_kr},
    {"csksc56011987", TextEncoding::euc_kr},
    {"euc-kr", TextEncoding::euc_kr},
    {"iso-ir-149", TextEncoding::euc_kr},
    {"korean", TextEncoding::euc_kr},
    {"ks_c_5601-1987", TextEncoding::euc_kr},
    {"ks_c_5601-1989", TextEncoding::euc_kr},
    {"ksc5601", TextEncoding::euc_kr},
    {"ksc_5601", TextEncoding::euc_kr},
    {"windows-949", TextEncoding::euc_kr},
    {"euckr", TextEncoding::euc_kr},
    {"euc_kr", TextEncoding::euc_kr},
    {"cp949", TextEncoding::euc_kr},
    {"ms949", TextEncoding::euc_kr},
    {"uhc", TextEncoding::euc_kr},
};

[[nodiscard]] constexpr bool is_ascii_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Labels are short: a longer one is none of ours, and needs no copy.
constexpr std::size_t kLongestLabel = 32;

// The label without surrounding ASCII spaces, in ASCII lower case, in `buffer`.
[[nodiscard]] std::optional<std::string_view> normalized_label(
    std::string_view label, std::array<char, kLongestLabel>& buffer) noexcept {
  while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
  // Checked after trimming, so outer spaces do not count, and before copying, which would
  // otherwise run past the buffer. A label of exactly 32 characters still fits.
  if (label.size() > buffer.size()) return std::nullopt;
  for (std::size_t k = 0; k < label.size(); ++k) {
    const char c = label[k];
    // Changes A to Z alone, whatever the locale; other bytes stay as they are and simply match no
    // label.
    buffer[k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // The view points into the caller's buffer, which must outlive it.
  return std::string_view(buffer.data(), label.size());
}

// "windows-1251", "windows1251", "win-1251", "win1251", "cp1251", "x-cp1251",
// "ms-1251", "ms1251" and "1251", for 1250 to 1258.
[[nodiscard]] std::optional<TextEncoding> windows_code_page(std::string_view label) noexcept {
  // The order does not affect the result, because what follows the prefix must be exactly four
  // characters. "windows-1251" also starts with "win", but that leaves "dows-1251", which is
  // passed over. The empty prefix accepts the bare number.
  constexpr std::string_view kPrefixes[] = {"windows-", "windows", "win-", "win", "x-cp",
                                            "cp",       "ms-",     "ms",   ""};
  for (std::string_view prefix : kPrefixes) {
    if (!label.starts_with(prefix)) continue;
    const std::string_view number = label.substr(prefix.size());
    if (number.size() == 4 && number.starts_with("125") && number[3] >= '0' && number[3] <= '8') {
      // Relies on the enum holding 1250 to 1258 one after another in this order: "1251" gives '1'
      // - '0' = 1, the value just after windows_1250.
      return static_cast<TextEncoding>(static_cast<int>(TextEncoding::windows_1250) + (number[3] - '0'));
    }
  }
  return std::nullopt;
}

// Passes the converter's count through unchanged, units or fault offset, and narrows its faults to
// two: a sequence cut off by the end of the input, and anything else as invalid.
[[nodiscard]] DecodeResult decode_utf8(std::string_view in, char16_t* out) noexcept {
  const ConversionResult result = convert_utf8_to_utf16_crlf_strict(in, out);
  switch (result.fault) {
    case Utf8Fault::none:
      return {DecodeFault::none, result.count};
    case Utf8Fault::truncated_sequence:
      return {DecodeFault::truncated_sequence, result.count};
    default:
      return {DecodeFault::invalid_sequence, result.count};
  }
}

// The first half of a pair; it must be followed by a low surrogate.
[[nodiscard]] constexpr bool is_high_surrogate(char16_t unit) noexcept {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
// The second half of a pair. Counting characters skips these, so that a pair counts once.
[[nodiscard]] constexpr bool is_low_surrogate(char16_t unit) noexcept {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// One body for both byte orders, chosen at compile time. Surrogates are checked strictly, and a
// fault is placed at the first byte of the unit that begins it.
template <bool kBigEndian>
[[nodiscard]] DecodeResult decode_utf16(std::string_view in, char16_t* out) noexcept {
  const auto unit_at = [in](std::size_t offset) {
    // Without the cast a byte from 0x80 up could be negative as a char and would fill the high
    // bits of the unit. The bytes 0x16 0x04 give U+0416 in little-endian order and U+1604 in
    // big-endian.
    const auto first = static_cast<unsigned char>(in[offset]);
    const auto second = static_cast<unsigned char>(in[offset + 1]);
    return static_cast<char16_t>(kBigEndian ? first << 8 | second : second << 8 | first);
  };
  // Clears the lowest bit: 7 bytes hold 6 in whole units, and the odd one is dealt with after the
  // loop.
  const std::size_t whole = in.size() & ~std::size_t{1};
  detail::CrlfWriter writer(out);
  for (std::size_t offset = 0; offset < whole; offset += 2) {
    const char16_t unit = unit_at(offset);
    // A proper pair is consumed in one step below, so a low surrogate met here has no high one
    // before it.
    if (is_low_surrogate(unit)) return {DecodeFault::unpaired_surrogate, offset};
    if (is_high_surrogate(unit)) {
      // The input ends before the second half could come, so this is a cut and not a wrong pair.
      // It also keeps the next read inside the input.
      if (offset + 2 == whole) return {DecodeFault::truncated_sequence, offset};
      const char16_t next = unit_at(offset + 2);
      // The fault belongs to the high surrogate, not to the unit after it, which may be a good
      // character by itself.
      if (!is_low_surrogate(next)) return {DecodeFault::unpaired_surrogate, offset};
      writer.put(unit);
      writer.put(next);
      // Together with the loop's own step this moves 4 bytes, past both halves.
      offset += 2;
      continue;
    }
    writer.put(unit);
  }
  // Reported last, so that a fault in an earlier unit comes first. The offset is that of the odd
  // byte itself.
  if (whole != in.size()) return {DecodeFault::truncated_sequence, whole};
  return {DecodeFault::none, static_cast<std::size_t>(writer.position() - out)};
}

}  // namespace

namespace detail {

// Works in place: `count` units wait at out + gap and move to the front while their breaks become
// CR LF. The gap must be at least the number of units the breaks add, or writing would overtake
// reading. With a gap of 2, "a\nb" lies at 2 to 4 and ends as four units at 0 to 3; when the "b"
// at 4 is read, writing has reached just 3.
std::size_t spread_breaks_to_front(char16_t* out, std::size_t gap, std::size_t count) noexcept {
  CrlfWriter writer(out);
  for (std::size_t k = 0; k < count; ++k) writer.put(out[gap + k]);
  return static_cast<std::size_t>(writer.position() - out);
}

// Gives the length that the leading bytes announce, without checking that the sequence is valid or
// complete. The second byte matters for gb18030 alone.
std::size_t multi_byte_sequence_length(TextEncoding encoding, unsigned char lead,
                                       unsigned char second) noexcept {
  switch (encoding) {
    case TextEncoding::gb18030:
      if (lead < 0x81 || lead > 0xFE) return 1;
      // A second byte that is an ASCII digit marks the four-byte form: 0x81 0x30 announces 4
      // bytes, 0x81 0x40 announces 2.
      return second >= 0x30 && second <= 0x39 ? 4 : 2;
    case TextEncoding::shift_jis:
      // The gap between the two ranges, 0xA0 to 0xDF, stays at one byte; the half-width katakana
      // lie there.
      return (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC) ? 2 : 1;
    case TextEncoding::big5:
    case TextEncoding::euc_kr:
      return lead >= 0x81 && lead <= 0xFE ? 2 : 1;
    default:
      return 1;
  }
}

}  // namespace detail

// The span refers to a constant array that lives as long as the program, so it may be kept.
std::span<const TextEncoding> all_encodings() noexcept {
  return kAllEncodings;
}

// The names are string literals, so the views stay valid. The switch has no default, which lets a
// compiler warn when an enumerator has no case.
std::string_view encoding_name(TextEncoding encoding) noexcept {
  switch (encoding) {
    case TextEncoding::utf8:
      return "UTF-8";
    case TextEncoding::utf16le:
      return "UTF-16LE";
    case TextEncoding::utf16be:
      return "UTF-16BE";
    case TextEncoding::windows_1250:
      return "windows-1250";
    case TextEncoding::windows_1251:
      return "windows-1251";
    case TextEncoding::windows_1252:
      return "windows-1252";
    case TextEncoding::windows_1253:
      return "windows-1253";
    case TextEncoding::windows_1254:
      return "windows-1254";
    case TextEncoding::windows_1255:
      return "windows-1255";
    case TextEncoding::windows_1256:
      return "windows-1256";
    case TextEncoding::windows_1257:
      return "windows-1257";
    case TextEncoding::windows_1258:
      return "windows-1258";
    case TextEncoding::koi8_r:
      return "KOI8-R";
    case TextEncoding::koi8_u:
      return "KOI8-U";
    case TextEncoding::ibm866:
      return "IBM866";
    case TextEncoding::gb18030:
      return "gb18030";
    case TextEncoding::big5:
      return "Big5";
    case TextEncoding::shift_jis:
      return "Shift_JIS";
    case TextEncoding::euc_kr:
      return "EUC-KR";
  }
  // Reached by a value that is none of the enumerators, such as one made by a cast.
  return "unknown";
}

// For example, " CP1251 " becomes "cp1251" and matches the pattern with the prefix "cp". An empty
// label or one of spaces matches neither the pattern nor the table and gives nothing.
std::optional<TextEncoding> encoding_from_label(std::string_view label) noexcept {
  std::array<char, kLongestLabel> buffer{};
  const std::optional<std::string_view> key = normalized_label(label, buffer);
  if (!key) return std::nullopt;
  // Comes before the table, which has no rows for the plain windows-125x names.
  if (const std::optional<TextEncoding> windows = windows_code_page(*key)) return windows;
  for (const Label& known : kLabels) {
    if (known.label == *key) return known.encoding;
  }
  return std::nullopt;
}

// A range test on the enum's order: the single-byte encodings must stay together from windows_1250
// to ibm866, with no other kind between them.
bool is_single_byte(TextEncoding encoding) noexcept {
  return encoding >= TextEncoding::windows_1250 && encoding <= TextEncoding::ibm866;
}

// Fixed English wording, held in literals that stay valid.
std::string_view to_string(DecodeFault fault) noexcept {
  switch (fault) {
    case DecodeFault::none:
      return "no fault";
    case DecodeFault::undefined_byte:
      return "undefined byte";
    case DecodeFault::invalid_sequence:
      return "invalid sequence";
    case DecodeFault::truncated_sequence:
      return "truncated sequence";
    case DecodeFault::unpaired_surrogate:
      return "unpaired surrogate";
  }
  return "unknown fault";
}

// `out` must have room for max_decoded_units(in.size()) units, as nothing here checks it. On a
// fault the units before it may already have been written, but the count then gives the byte
// offset and not how many there are.
DecodeResult decode_to_utf16_crlf(TextEncoding encoding, std::string_view in, char16_t* out) {
  switch (encoding) {
    case TextEncoding::utf8:
      return decode_utf8(in, out);
    case TextEncoding::utf16le:
      return decode_utf16<false>(in, out);
    case TextEncoding::utf16be:
      return decode_utf16<true>(in, out);
    case TextEncoding::gb18030:
    case TextEncoding::big5:
    case TextEncoding::shift_jis:
    case TextEncoding::euc_kr:
      return detail::decode_multi_byte(encoding, in, out);
    // The cases above take UTF-8, UTF-16 and the multi-byte encodings, so what remains has a table
    // for its upper half.
    default:
      return detail::decode_single_byte(detail::upper_half(encoding), in, out);
  }
}

TextPosition locate_position(TextEncoding encoding, std::string_view in, std::size_t byte_offset) {
  // An offset past the end is taken as the end.
  const std::string_view prefix = in.substr(0, std::min(byte_offset, in.size()));
  // UTF-8 is counted by the overload that works on the bytes themselves, so it needs no decoded
  // copy.
  if (encoding == TextEncoding::utf8) return locate_position(prefix, prefix.size());
  std::vector<char16_t> text(max_decoded_units(prefix.size()));
  DecodeResult decoded = decode_to_utf16_crlf(encoding, prefix, text.data());
  // The prefix may end inside a character or reach over a fault. The failed count is a byte
  // offset, so the part before it is decoded again to get the number of units.
  if (!decoded.ok()) decoded = decode_to_utf16_crlf(encoding, prefix.substr(0, decoded.count), text.data());
  // Every break is now CR LF, and a character is one unit or a surrogate pair.
  TextPosition position;
  for (std::size_t k = 0; k < decoded.count; ++k) {
    // The CR stands for the whole break and the LF after it is passed over, or one break would
    // count twice. In "ab\nc" the decoded CR starts a new line at column 1, and the "c" moves it
    // to 2.
    if (text[k] == u'\r') {
      ++position.line;
      position.column = 1;
    } else if (text[k] != u'\n' && !is_low_surrogate(text[k])) {
      ++position.column;
    }
  }
  return position;
}

}  // namespace scripttext
