/*
 * Turns an encoding label into an enumerator and decodes bytes of that encoding into UTF-16 with
 * CR LF breaks. Each answer starts from the encoding's registry row: its name and labels settle a
 * lookup, and its kind picks the decoder. The UTF-16 decoder is here, while UTF-8, single-byte and
 * multi-byte input goes to other functions. A result's count changes meaning with its fault, units
 * written on success and a byte offset otherwise, and locate_position builds on that by decoding
 * again up to the offset.
 */
#include "scripttext/encodings/text_encoding.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "scripttext/encodings/encoding_registry.h"
#include "scripttext/encodings/text_encoding_internal.h"

namespace scripttext {
namespace {

// The enumerators in their order, as the registry lists them.
constexpr auto kAllEncodings = [] {
  // The cast relies on the enumerators running from 0 without gaps, and on kEncodingCount being
  // taken from the last one.
  std::array<TextEncoding, kEncodingCount> all{};
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = static_cast<TextEncoding>(k);
  return all;
}();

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
  // The size is tested after trimming, so surrounding spaces don't count towards the limit;
  // exactly 32 characters still fit.
  if (label.size() > buffer.size()) return std::nullopt;
  for (std::size_t k = 0; k < label.size(); ++k) {
    const char c = label[k];
    // Done by hand so that the locale has no say; bytes outside A to Z, those above 0x7F included,
    // pass unchanged. "  CP1251 " comes out as "cp1251".
    buffer[k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return std::string_view(buffer.data(), label.size());
}

// Only `text` is folded, so `lower` must already be in lower case. The sizes are compared first
// because std::equal takes its length from `lower` alone.
[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view lower, std::string_view text) noexcept {
  return lower.size() == text.size() &&
         std::equal(lower.begin(), lower.end(), text.begin(), [](char l, char t) {
           return l == (t >= 'A' && t <= 'Z' ? static_cast<char>(t - 'A' + 'a') : t);
         });
}

// "cp1251", "win-1251", "windows1251", ... for a row that takes them.
[[nodiscard]] bool is_windows_alias(const EncodingInfo& row, std::string_view label) noexcept {
  if (!row.windows_aliases) return false;
  for (const std::string_view prefix : kWindowsAliasPrefixes) {
    if (!label.starts_with(prefix)) continue;
    const std::string_view number = label.substr(prefix.size());
    unsigned page = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), page);
    // The whole rest must be a number: "cp1251x" stops before the end, and "cp01251" is turned
    // away for its leading zero although it parses to 1251. A number too big for `page` sets the
    // error.
    if (error == std::errc{} && end == number.data() + number.size() && !number.starts_with('0') &&
        page == row.windows_code_page) {
      return true;
    }
  }
  return false;
}

[[nodiscard]] bool answers_to(const EncodingInfo& row, std::string_view label) noexcept {
  if (equals_ignoring_ascii_case(label, row.name)) return true;
  // An exact comparison: the label arrives in lower case, so a registry label with a capital in it
  // would never match here.
  if (std::find(row.labels.begin(), row.labels.end(), label) != row.labels.end()) return true;
  return is_windows_alias(row, label);
}

[[nodiscard]] DecodeResult decode_utf8(std::string_view in, char16_t* out) noexcept {
  // The count passes through as it is, and every fault other than a truncated sequence is reported
  // as an invalid one.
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

[[nodiscard]] constexpr bool is_high_surrogate(char16_t unit) noexcept {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
[[nodiscard]] constexpr bool is_low_surrogate(char16_t unit) noexcept {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The byte order is a template parameter, so one body serves both forms. On a fault the units
// already written stay in `out`, but the count is the offset of the fault and says nothing about
// them.
template <bool kBigEndian>
[[nodiscard]] DecodeResult decode_utf16(std::string_view in, char16_t* out) noexcept {
  const auto unit_at = [in](std::size_t offset) {
    const auto first = static_cast<unsigned char>(in[offset]);
    const auto second = static_cast<unsigned char>(in[offset + 1]);
    // The bytes were made unsigned first, so one above 0x7F can't spread its sign over the other
    // half. 04 1F in big-endian order and 1F 04 in little-endian order both give 0x041F.
    return static_cast<char16_t>(kBigEndian ? first << 8 | second : second << 8 | first);
  };
  // Rounds down to an even length: 5 bytes give 4, and the odd last byte is dealt with after the
  // loop.
  const std::size_t whole = in.size() & ~std::size_t{1};
  detail::CrlfWriter writer(out);
  for (std::size_t offset = 0; offset < whole; offset += 2) {
    const char16_t unit = unit_at(offset);
    if (is_low_surrogate(unit)) return {DecodeFault::unpaired_surrogate, offset};
    if (is_high_surrogate(unit)) {
      // No full unit follows, so the pair is cut short rather than wrong; this also keeps the next
      // read inside the input.
      if (offset + 2 == whole) return {DecodeFault::truncated_sequence, offset};
      const char16_t next = unit_at(offset + 2);
      if (!is_low_surrogate(next)) return {DecodeFault::unpaired_surrogate, offset};
      writer.put(unit);
      writer.put(next);
      // Skips the low half, which would otherwise be taken for an unpaired one; with the loop's
      // own step the pair uses four bytes.
      offset += 2;
      continue;
    }
    writer.put(unit);
  }
  if (whole != in.size()) return {DecodeFault::truncated_sequence, whole};
  return {DecodeFault::none, static_cast<std::size_t>(writer.position() - out)};
}

}  // namespace

namespace detail {

// One writer serves the whole run, since it must remember a CR to drop the LF after it.
std::size_t spread_breaks_to_front(char16_t* out, std::size_t gap, std::size_t count) noexcept {
  CrlfWriter writer(out);
  for (std::size_t k = 0; k < count; ++k) writer.put(out[gap + k]);
  return static_cast<std::size_t>(writer.position() - out);
}

// Judges only the shape, not whether the sequence is mapped. The result is at least 1, so a walk
// over the input always moves on. A lead byte at the very end, with `second` as 0, still gives 2
// and so reaches past the input, which marks it as truncated.
std::size_t multi_byte_sequence_length(TextEncoding encoding, unsigned char lead,
                                       unsigned char second) noexcept {
  switch (encoding_info(encoding).layout) {
    case MultiByteLayout::gb18030:
      if (lead < 0x81 || lead > 0xFE) return 1;
      // A digit as second byte marks the four-byte form: 81 30 takes 4 bytes, 81 40 takes 2.
      return second >= 0x30 && second <= 0x39 ? 4 : 2;
    case MultiByteLayout::shift_jis:
      return (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC) ? 2 : 1;
    case MultiByteLayout::big5:
    case MultiByteLayout::euc_kr:
      return lead >= 0x81 && lead <= 0xFE ? 2 : 1;
    case MultiByteLayout::none:
      return 1;
  }
  return 1;
}

}  // namespace detail

std::span<const TextEncoding> all_encodings() noexcept {
  return kAllEncodings;
}

std::string_view encoding_name(TextEncoding encoding) noexcept {
  return encoding_info(encoding).name;
}

std::optional<TextEncoding> encoding_from_label(std::string_view label) noexcept {
  std::array<char, kLongestLabel> buffer{};
  const std::optional<std::string_view> key = normalized_label(label, buffer);
  // `key` is a view into `buffer`, which therefore has to live until the search ends. A label of
  // nothing but spaces is refused here.
  if (!key || key->empty()) return std::nullopt;
  for (const EncodingInfo& row : encoding_registry()) {
    if (answers_to(row, *key)) return row.id;
  }
  return std::nullopt;
}

bool is_single_byte(TextEncoding encoding) noexcept {
  return encoding_info(encoding).kind == EncodingKind::single_byte;
}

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

DecodeResult decode_to_utf16_crlf(TextEncoding encoding, std::string_view in, char16_t* out) {
  const EncodingInfo& row = encoding_info(encoding);
  switch (row.kind) {
    case EncodingKind::utf8:
      return decode_utf8(in, out);
    case EncodingKind::utf16:
      return encoding == TextEncoding::utf16be ? decode_utf16<true>(in, out) : decode_utf16<false>(in, out);
    case EncodingKind::single_byte:
      // A single-byte row must have its upper_half table set, as it is dereferenced without a
      // test.
      return detail::decode_single_byte(*row.upper_half, in, out);
    case EncodingKind::multi_byte:
      return detail::decode_multi_byte(encoding, in, out);
  }
  return {DecodeFault::invalid_sequence, 0};
}

TextPosition locate_position(TextEncoding encoding, std::string_view in, std::size_t byte_offset) {
  const std::string_view prefix = in.substr(0, std::min(byte_offset, in.size()));
  if (encoding == TextEncoding::utf8) return locate_position(prefix, prefix.size());
  std::vector<char16_t> text(max_decoded_units(prefix.size()));
  DecodeResult decoded = decode_to_utf16_crlf(encoding, prefix, text.data());
  // After a fault the count is a byte offset, so the part before it is decoded again to turn the
  // count into units.
  if (!decoded.ok()) decoded = decode_to_utf16_crlf(encoding, prefix.substr(0, decoded.count), text.data());
  // Every break is now CR LF, and a character is one unit or a surrogate pair.
  TextPosition position;
  for (std::size_t k = 0; k < decoded.count; ++k) {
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
