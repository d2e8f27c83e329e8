// What each byte of a single-byte code page is, as detection sees it.

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "scripttext/detect/detect_encoding_internal.h"
#include "scripttext/encodings/encoding_registry.h"

namespace scripttext::detail {

// The encodings detection may propose, in the order it tries them.
const std::vector<TextEncoding>& legacy_encodings() {
  // Built on the first call and kept for the life of the program, so the reference stays valid.
  static const std::vector<TextEncoding> encodings = [] {
    std::vector<const EncodingInfo*> rows;
    for (const EncodingInfo& row : encoding_registry()) {
      if (row.detection_order > 0) rows.push_back(&row);
    }
    // std::sort is not stable: rows that share a detection_order may come out either way round.
    std::sort(rows.begin(), rows.end(), [](const EncodingInfo* a, const EncodingInfo* b) {
      return a->detection_order < b->detection_order;
    });
    std::vector<TextEncoding> ids;
    ids.reserve(rows.size());
    for (const EncodingInfo* row : rows) ids.push_back(row->id);
    return ids;
  }();
  return encodings;
}

namespace {

// A binary search, so kLetters must stay sorted by code. Null means the character is no letter,
// and classify_unit then prices it as a symbol.
[[nodiscard]] const ls::LetterInfo* find_letter(char32_t code) noexcept {
  const auto* end = std::end(ls::kLetters);
  const auto* found = std::lower_bound(std::begin(ls::kLetters), end, code,
                                       [](const ls::LetterInfo& info, char32_t c) { return info.code < c; });
  return found != end && found->code == code ? found : nullptr;
}

[[nodiscard]] bool is_common_symbol(char16_t unit) noexcept {
  static constexpr std::u16string_view kCommon =
      u"\u00A0\u00A9\u00AE\u00B0\u00B1\u00AB\u00BB\u00B5\u00AC\u00A7\u00B6\u00B7\u00D7\u00F7\u00B2\u00B3"
      u"\u00A6\u00AF"
      u"\u00BD\u00BC\u00BE\u00A2\u00A3\u00A5"
      u"\u2013\u2014\u2018\u2019\u201A\u201C\u201D\u201E\u2020\u2021\u2022\u2026\u2030\u2039\u203A\u20AC"
      u"\u2122\u2116";
  return kCommon.find(unit) != std::u16string_view::npos;
}

// Symbols that WordScorer::symbol lets stand against a letter at no extra cost, such as the
// apostrophe U+2019 inside a word.
[[nodiscard]] bool touches_letters(char16_t unit) noexcept {
  static constexpr std::u16string_view kTouching = u"\u2019\u00AB\u00BB\u201C\u201D\u201E\u2018\u00B5\u00B0";
  return kTouching.find(unit) != std::u16string_view::npos;
}

// Turns what a byte >= 0x80 decodes to into the facts the scorer reads: script, case and lower
// form for a letter, a price for a symbol.
[[nodiscard]] ByteClass classify_unit(char16_t unit) {
  ByteClass c;
  c.unit = unit;
  c.non_ascii = true;
  if (const auto* letter = find_letter(unit)) {
    c.kind = ByteKind::letter;
    // The low three bits hold the script and the next two the case: 10 gives script 2 and case 1.
    c.script = letter->script_and_case & 7;
    c.letter_case = (letter->script_and_case >> 3) & 3;
    c.lower = letter->lower;
    return c;
  }
  c.kind = ByteKind::symbol;
  // The order matters: what lies below 0xA0 and is no letter is priced as a control before the
  // symbol list is asked.
  const double bits = unit < 0xA0              ? kControlBits
                      : is_common_symbol(unit) ? kCommonSymbolBits
                                               : kRareSymbolBits;
  // Kept as a whole number of units in one byte, so a fraction is dropped and bits * kUnitsPerBit
  // must not pass 255. WordScorer divides by kUnitsPerBit again.
  c.symbol_units = static_cast<std::uint8_t>(bits * kUnitsPerBit);
  c.may_touch_letters = touches_letters(unit);
  // ¡ and ¿ come before a word, so the scorer charges them as common symbols when two letters
  // follow.
  c.opens_word = unit == u'\u00A1' || unit == u'\u00BF';
  return c;
}

// ASCII reads alike in every page here, whatever the encoding. Digits and punctuation keep the
// default kind, and non_ascii is left unset.
[[nodiscard]] ByteClass classify_ascii(unsigned char byte) {
  ByteClass c;
  c.unit = byte;
  const bool upper = byte >= 'A' && byte <= 'Z';
  const bool lower = byte >= 'a' && byte <= 'z';
  if (upper || lower) {
    c.kind = ByteKind::letter;
    c.script = ls::kLatin;
    c.letter_case = upper ? ls::kUpper : ls::kLower;
    c.lower = upper ? byte + 32 : byte;
  }
  return c;
}

// The most that words of real text cost per non-ASCII letter (see Score),
// with room to spare: in the word lists and in real scripts Cyrillic, Greek,
// Hebrew and Arabic words stay below 6 bits, and the text of another page
// costs 8 or more. Latin words cost more, since only the pairs around their
// few non-ASCII letters count, and those are the rare ones.
constexpr double kPlausibleLetterBits = 7.5;
constexpr double kPlausibleLatinLetterBits = 14;

}  // namespace

// The script of the alphabet's first letter stands for the whole language. A letter missing from
// the table counts as Latin, which gives the looser limit.
[[nodiscard]] double plausible_bits_per_letter(const ls::LanguageModel& model) {
  const auto* first = find_letter(model.alphabet[0]);
  const bool latin = first == nullptr || (first->script_and_case & 7) == ls::kLatin;
  return latin ? kPlausibleLatinLetterBits : kPlausibleLetterBits;
}

namespace {

// Places start at 1, because pair_cost uses 0 for the edge of a word. Letters outside the alphabet
// share the place after the last: with 30 letters, places run from 1 to 30, any other letter gets
// 31, and a row of pair costs has 32 entries. The alphabet must be sorted, and its size plus 1
// must fit in a byte.
[[nodiscard]] std::uint8_t alphabet_place(const ls::LanguageModel& model, char32_t lower) noexcept {
  const auto* end = model.alphabet + model.alphabet_size;
  const auto* found = std::lower_bound(model.alphabet, end, lower);
  const auto other = static_cast<std::uint8_t>(model.alphabet_size + 1);
  return found != end && *found == lower ? static_cast<std::uint8_t>(found - model.alphabet + 1) : other;
}

// A missing name is a mistake in the tables, not in the input, hence the logic_error.
[[nodiscard]] const ls::LanguageModel& language_model(std::string_view name) {
  for (const ls::LanguageModel& model : ls::kLanguageModels) {
    if (model.name == name) return model;
  }
  throw std::logic_error("a code page names a language that has no letter statistics");
}

// Classifies all 256 bytes first, then maps them to places in each language's alphabet, which
// needs the classes.
[[nodiscard]] SingleBytePage make_page(TextEncoding encoding) {
  SingleBytePage page;
  page.encoding = encoding;
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (byte < 0x80) {
      page.bytes[byte] = classify_ascii(static_cast<unsigned char>(byte));
      continue;
    }
    const char in = static_cast<char>(byte);
    std::array<char16_t, max_decoded_units(1)> out{};
    const DecodeResult result = decode_to_utf16_crlf(encoding, std::string_view(&in, 1), out.data());
    // A byte must decode alone to exactly one UTF-16 unit. Otherwise it is undefined and also goes
    // on the list that undefined_bytes adds up.
    if (!result.ok() || result.count != 1) {
      page.bytes[byte].kind = ByteKind::undefined;
      page.bytes[byte].non_ascii = true;
      page.undefined.push_back(static_cast<unsigned char>(byte));
      continue;
    }
    page.bytes[byte] = classify_unit(out[0]);
  }
  for (const std::string_view language : encoding_info(encoding).languages) {
    if (language.empty()) continue;
    LanguageIndex index;
    index.model = &language_model(language);
    index.plausible_bits_per_letter = plausible_bits_per_letter(*index.model);
    // A table by byte spares the scorer a search for each letter. Upper and lower case share a
    // place through c.lower, and bytes that are no letters get 0.
    for (unsigned byte = 0; byte < 256; ++byte) {
      const ByteClass& c = page.bytes[byte];
      index.letter[byte] = c.kind == ByteKind::letter ? alphabet_place(*index.model, c.lower) : 0;
    }
    page.languages.push_back(index);
  }
  // With no language its text would cost nothing, better than any real one.
  if (page.languages.empty())
    throw std::logic_error("detection proposes a code page that serves no language");
  return page;
}

// Keeps the order of legacy_encodings and leaves out the multi-byte encodings.
struct SingleBytePages {
  std::vector<SingleBytePage> pages;
  SingleBytePages() {
    for (const TextEncoding encoding : legacy_encodings()) {
      if (is_single_byte(encoding)) pages.push_back(make_page(encoding));
    }
  }
};

}  // namespace

// The first call builds every page, so a table error thrown by make_page surfaces here. The pages
// never change afterwards, so the pointer stays valid. Null means the encoding is multi-byte or is
// not one that detection proposes.
[[nodiscard]] const SingleBytePage* single_byte_page(TextEncoding encoding) {
  static const SingleBytePages all;
  for (const auto& page : all.pages) {
    if (page.encoding == encoding) return &page;
  }
  return nullptr;
}

}  // namespace scripttext::detail
