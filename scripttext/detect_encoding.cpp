#include "scripttext/detect_encoding.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "scripttext/encoding_registry.h"
#include "scripttext/letter_stats.h"
#include "scripttext/script_file.h"

namespace scripttext {
namespace {

namespace ls = letter_stats;

constexpr std::string_view kSignature = ScriptForm::kSignature;
constexpr double kUnitsPerBit = ls::kUnitsPerBit;

// Scoring looks at the first lines that hold non-ASCII bytes, until they hold
// this many: enough to decide, and it keeps detection cheap next to decoding a
// large file. Every page scores the same lines.
constexpr std::size_t kSampleHighBytes = 96;
constexpr std::size_t kSampleLineBytes = 1024;

// Up to this size every page is checked against the whole file: far more than
// a plugin script holds. A larger file is checked on its sample, and for NUL
// bytes on its start, so that detection stays a small part of opening it;
// only the page it would be sure of is checked against the whole file.
constexpr std::size_t kWholeCheckBytes = std::size_t{256} * 1024;
constexpr std::size_t kLargeFileNulCheckBytes = std::size_t{32} * 1024;

// Sure needs this many non-ASCII letters and this margin, in bits, over the
// best candidate that gives a different text.
constexpr int kSureLetters = 10;
constexpr double kSureMargin = 12;
// When not sure, candidates this many bits behind the first are left out,
// but never the best readings that a refusal shows.
constexpr double kHopelessBits = 9;
constexpr std::size_t kShownReadings = 3;
// Rivals closer than this are compared on the words they read differently.
constexpr double kComparedApartBits = 64;
// A page this far behind the best is scored no further.
constexpr double kGiveUpBits = 128;
// A page that leaves at most this many bytes of a file undefined still
// competes: one stray byte must not make another page sure.
constexpr std::size_t kStrayBytes = 2;

// A multi-byte page this far behind on a sample is not worth decoding the
// whole file for.
constexpr double kFarBehindBits = 40;

// Penalties, in bits.
constexpr double kMixedCaseBits = 10;    // "wORD", "WoRd"
constexpr double kUpperWordBits = 3;     // "WORD": rarer than "word" and "Word"
constexpr double kMixedScriptBits = 14;  // Latin and Cyrillic letters in one word
constexpr double kCommonSymbolBits = 5;  // ©, —, «, µ: any page may hold them
constexpr double kRareSymbolBits = 12;   // box drawing and the like in a script
constexpr double kControlBits = 20;      // C1 controls never appear in text
constexpr double kGluedSymbolBits = 6;   // a symbol touching a letter, for each side
constexpr double kGluedHanBits = 5;      // a CJK character touching an ASCII letter
constexpr double kLoneHanBits = 4;       // one CJK character alone: some other page's bytes
constexpr double kUtf8RunBitsPerByte = 2;

// The encodings detection may propose, in the order it tries them.
const std::vector<TextEncoding>& legacy_encodings() {
  static const std::vector<TextEncoding> encodings = [] {
    std::vector<const EncodingInfo*> rows;
    for (const EncodingInfo& row : encoding_registry()) {
      if (row.detection_order > 0) rows.push_back(&row);
    }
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

// ---------------------------------------------------------------------------
// What each byte of a single-byte code page is.

enum class ByteKind : std::uint8_t { ascii_other, letter, symbol, undefined };

struct ByteClass {
  ByteKind kind = ByteKind::ascii_other;
  std::uint8_t script = ls::kNoScript;
  std::uint8_t letter_case = ls::kUncased;
  std::uint8_t symbol_units = 0;  // cost of a symbol, in eighths of a bit
  char16_t unit = 0;              // the character decoded, 0 for undefined
  bool non_ascii = false;
  bool may_touch_letters = false;  // ’ « » and the like sit next to letters
  bool opens_word = false;         // ¡ ¿: common, but only right before a word
  char32_t lower = 0;
};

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

[[nodiscard]] bool touches_letters(char16_t unit) noexcept {
  static constexpr std::u16string_view kTouching = u"\u2019\u00AB\u00BB\u201C\u201D\u201E\u2018\u00B5\u00B0";
  return kTouching.find(unit) != std::u16string_view::npos;
}

[[nodiscard]] ByteClass classify_unit(char16_t unit) {
  ByteClass c;
  c.unit = unit;
  c.non_ascii = true;
  if (const auto* letter = find_letter(unit)) {
    c.kind = ByteKind::letter;
    c.script = letter->script_and_case & 7;
    c.letter_case = (letter->script_and_case >> 3) & 3;
    c.lower = letter->lower;
    return c;
  }
  c.kind = ByteKind::symbol;
  const double bits = unit < 0xA0              ? kControlBits
                      : is_common_symbol(unit) ? kCommonSymbolBits
                                               : kRareSymbolBits;
  c.symbol_units = static_cast<std::uint8_t>(bits * kUnitsPerBit);
  c.may_touch_letters = touches_letters(unit);
  c.opens_word = unit == u'\u00A1' || unit == u'\u00BF';
  return c;
}

[[nodiscard]] bool is_ascii_letter(unsigned char byte) noexcept {
  return (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z';
}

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

struct LanguageIndex {
  const ls::LanguageModel* model = nullptr;
  std::array<std::uint8_t, 256> letter{};  // a byte's place in the alphabet
  double plausible_bits_per_letter = 0;
};

// The most that words of real text cost per non-ASCII letter (see Score),
// with room to spare: in the word lists and in real scripts Cyrillic, Greek,
// Hebrew and Arabic words stay below 6 bits, and the text of another page
// costs 8 or more. Latin words cost more, since only the pairs around their
// few non-ASCII letters count, and those are the rare ones.
constexpr double kPlausibleLetterBits = 7.5;
constexpr double kPlausibleLatinLetterBits = 14;

[[nodiscard]] double plausible_bits_per_letter(const ls::LanguageModel& model) {
  const auto* first = find_letter(model.alphabet[0]);
  const bool latin = first == nullptr || (first->script_and_case & 7) == ls::kLatin;
  return latin ? kPlausibleLatinLetterBits : kPlausibleLetterBits;
}

struct SingleBytePage {
  TextEncoding encoding{};
  std::array<ByteClass, 256> bytes{};
  std::vector<LanguageIndex> languages;
  std::vector<unsigned char> undefined;  // the bytes it leaves undefined, a few at most
};

[[nodiscard]] std::uint8_t alphabet_place(const ls::LanguageModel& model, char32_t lower) noexcept {
  const auto* end = model.alphabet + model.alphabet_size;
  const auto* found = std::lower_bound(model.alphabet, end, lower);
  const auto other = static_cast<std::uint8_t>(model.alphabet_size + 1);
  return found != end && *found == lower ? static_cast<std::uint8_t>(found - model.alphabet + 1) : other;
}

[[nodiscard]] const ls::LanguageModel& language_model(std::string_view name) {
  for (const ls::LanguageModel& model : ls::kLanguageModels) {
    if (model.name == name) return model;
  }
  throw std::logic_error("a code page names a language that has no letter statistics");
}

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

struct SingleBytePages {
  std::vector<SingleBytePage> pages;
  SingleBytePages() {
    for (const TextEncoding encoding : legacy_encodings()) {
      if (is_single_byte(encoding)) pages.push_back(make_page(encoding));
    }
  }
};

[[nodiscard]] const SingleBytePage* single_byte_page(TextEncoding encoding) {
  static const SingleBytePages all;
  for (const auto& page : all.pages) {
    if (page.encoding == encoding) return &page;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The lines worth scoring.

struct Sample {
  std::vector<std::string_view> lines;  // lines that hold a byte >= 0x80
  bool complete = true;                 // every such line of the file is here, whole
  std::string joined;                   // the lines, each followed by LF
  std::vector<std::size_t> cut_ends;    // where in `joined` the LF after a cut line is
};

constexpr std::uint64_t kHighBits = 0x8080808080808080;

[[nodiscard]] std::uint64_t load_word(const char* at) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

[[nodiscard]] bool has_high_byte(std::string_view text) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    if ((load_word(text.data() + i) & kHighBits) != 0) return true;
  }
  return std::any_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Lines end at LF here: a lone CR only makes a line longer, and a long line
// is cut.
[[nodiscard]] std::size_t count_high_bytes(std::string_view text) noexcept {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
}

[[nodiscard]] Sample take_sample(std::string_view body) {
  Sample sample;
  std::size_t taken = 0;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    if (has_high_byte(line)) {
      if (taken >= kSampleHighBytes) {
        sample.complete = false;
        break;
      }
      if (line.size() > kSampleLineBytes) {
        line = line.substr(0, kSampleLineBytes);
        sample.complete = false;
        sample.cut_ends.push_back(sample.joined.size() + line.size());
      }
      sample.lines.push_back(line);
      sample.joined.append(line).push_back('\n');
      taken += count_high_bytes(line);
    }
    start = end + 1;
  }
  return sample;
}

// ---------------------------------------------------------------------------
// Scoring a single-byte page by letter pairs, case and script.

struct Score {
  double bits = 0;  // lower is likelier
  // Non-ASCII letters inside words: runs of at least two different letters
  // of one script. Lone letters and runs of one repeated character are what
  // a table or a banner holds, and tell nothing.
  int letters = 0;
  // Whether those words cost, per letter, what real text in one of the
  // page's languages costs: another page's text costs far more.
  bool plausible = true;
  bool well_formed = true;   // no byte pair that the page's layout rules out
  std::size_t language = 0;  // the one of the page's languages that reads it best
};

// Which bytes of a line are runs of valid UTF-8 kept as they are (mixed files).
using KeptRuns = std::vector<bool>;

// Where the letters of the single-byte pages' languages and common symbols
// live: a run of legacy bytes that happens to be UTF-8 gives characters from
// anywhere else, CJK among them, which cost what a symbol costs.
[[nodiscard]] bool is_common_character(char32_t code) noexcept {
  constexpr std::array<std::pair<char32_t, char32_t>, 9> kCommon = {{
      {0x00A0, 0x024F},  // Latin
      {0x0300, 0x036F},  // combining marks
      {0x0370, 0x045F},  // Greek, Cyrillic
      {0x0490, 0x0491},  // Ґ ґ
      {0x05B0, 0x05EA},  // Hebrew
      {0x0600, 0x06FF},  // Arabic
      {0x0E00, 0x0E5B},  // Thai
      {0x1E00, 0x1EFF},  // Latin, Vietnamese
      {0x2000, 0x27BF},  // punctuation, currency, arrows, shapes, dingbats
  }};
  return std::any_of(kCommon.begin(), kCommon.end(),
                     [&](const auto& range) { return code >= range.first && code <= range.second; });
}

// The cost of a run of valid UTF-8 kept as it is in a mixed file.
[[nodiscard]] double kept_run_bits(std::string_view run) noexcept {
  double bits = 0;
  std::size_t i = 0;
  while (i < run.size()) {
    const auto lead = static_cast<unsigned char>(run[i]);
    const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = lead & (0x7F >> length);
    for (std::size_t n = 1; n < length && i + n < run.size(); ++n)
      code = code << 6 | (static_cast<unsigned char>(run[i + n]) & 0x3F);
    bits += is_common_character(code) ? kUtf8RunBitsPerByte * static_cast<double>(length) : kRareSymbolBits;
    i += length;
  }
  return bits;
}

// Which bytes two pages read differently.
using Differences = std::array<bool, 256>;

class WordScorer {
 public:
  // With `differences`, only the words and symbols that hold a byte read
  // differently count, in the language given.
  explicit WordScorer(const SingleBytePage& page, const Differences* differences = nullptr,
                      std::size_t language = 0)
      : page_(page), differences_(differences), language_(language) {}

  void line(std::string_view bytes, const KeptRuns* kept) {
    end_word();
    if (differences_ != nullptr) find_scope(bytes);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (word_length_ == 0 && data[i] < 0x80) {
        const std::size_t next = next_non_ascii_word(bytes, i);
        if (next > i) {
          previous_was_letter_ = false;
          i = next - 1;
          continue;
        }
      }
      if (kept != nullptr && (*kept)[i]) {
        end_word();
        std::size_t end = i;
        while (end < bytes.size() && (*kept)[end]) ++end;
        if (differences_ == nullptr) shared_bits_ += kept_run_bits(bytes.substr(i, end - i));
        previous_was_letter_ = false;
        i = end - 1;
        continue;
      }
      if (const std::size_t run = standing_alone(bytes, kept, i); run > 0) {
        end_word();
        if (counts(i)) shared_bits_ += alone_bits(page_.bytes[data[i]]);
        previous_was_letter_ = false;
        i += run - 1;
        continue;
      }
      const ByteClass& c = page_.bytes[data[i]];
      if (c.kind == ByteKind::letter) {
        letter(data[i], c, counts(i));
        continue;
      }
      end_word();
      if (c.kind == ByteKind::symbol && counts(i)) symbol(c, bytes.substr(i + 1));
      if (c.kind == ByteKind::undefined && counts(i)) shared_bits_ += kControlBits;
      previous_was_letter_ = false;
    }
    end_word();
  }

  // The cost so far, in the language that reads it best.
  [[nodiscard]] double bits() const {
    const std::size_t count = page_.languages.size();
    const std::uint32_t best = count == 0 ? 0 : *std::min_element(totals_.begin(), totals_.begin() + count);
    return best / kUnitsPerBit + shared_bits_;
  }

  [[nodiscard]] Score result() const {
    const std::size_t count = page_.languages.size();
    bool plausible = false;
    for (std::size_t n = 0; n < count && evidence_letters_ > 0; ++n) {
      const double bits = evidence_units_[n] / kUnitsPerBit / evidence_letters_;
      plausible = plausible || bits <= page_.languages[n].plausible_bits_per_letter;
    }
    const auto language = static_cast<std::size_t>(
        count == 0 ? 0 : std::min_element(totals_.begin(), totals_.begin() + count) - totals_.begin());
    return {bits(), evidence_letters_, plausible, true, language};
  }

  // The cost in the language given, of what counts.
  [[nodiscard]] double bits_in_language() const {
    return (language_ < page_.languages.size() ? totals_[language_] : 0) / kUnitsPerBit + shared_bits_;
  }

 private:
  [[nodiscard]] bool counts(std::size_t at) const noexcept { return differences_ == nullptr || scope_[at]; }

  // With differences: the tokens (runs of letters, digits and non-ASCII
  // bytes) that hold a byte read differently, whole in either page's reading.
  void find_scope(std::string_view bytes) {
    scope_.assign(bytes.size(), false);
    std::size_t start = 0;
    bool differs = false;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
      const auto byte = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : ' ';
      if (byte >= 0x80 || is_ascii_letter(byte) || (byte >= '0' && byte <= '9')) {
        differs = differs || (*differences_)[byte];
        continue;
      }
      if (differs)
        std::fill(scope_.begin() + static_cast<std::ptrdiff_t>(start),
                  scope_.begin() + static_cast<std::ptrdiff_t>(i), true);
      start = i + 1;
      differs = false;
    }
  }

  // Where the next word that may hold a byte >= 0x80 starts, from `i`: the
  // ASCII letters right before the next such byte. A word of ASCII letters
  // alone costs nothing in any page, nor does ASCII between words.
  [[nodiscard]] static std::size_t next_non_ascii_word(std::string_view bytes, std::size_t i) noexcept {
    std::size_t high = i;
    while (high < bytes.size() && static_cast<unsigned char>(bytes[high]) < 0x80) ++high;
    std::size_t start = high;
    while (start > i && is_ascii_letter(static_cast<unsigned char>(bytes[start - 1]))) --start;
    return start;
  }

  // A letter alone is no likelier in one page than in another: it costs what
  // a symbol that no page favours does.
  [[nodiscard]] static double alone_bits(const ByteClass& c) noexcept {
    switch (c.kind) {
      case ByteKind::letter:
        return kRareSymbolBits;
      case ByteKind::symbol:
        return c.symbol_units / kUnitsPerBit;
      case ByteKind::undefined:
      case ByteKind::ascii_other:
        break;
    }
    return kControlBits;
  }

  // The length of a run of one non-ASCII byte, once or repeated, that starts
  // at `i` and stands between ASCII that is no letter or digit, 0 when there is
  // none: "ą" in a literal, a table of bytes, a banner, a frame of ¦. Every
  // page makes something of it, and none is likelier for it.
  [[nodiscard]] static std::size_t standing_alone(std::string_view bytes, const KeptRuns* kept,
                                                  std::size_t i) {
    const auto byte_at = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const auto delimits = [&](std::size_t at) {
      return at >= bytes.size() ||
             (byte_at(at) < 0x80 && !is_ascii_letter(byte_at(at)) &&
              (byte_at(at) < '0' || byte_at(at) > '9') && (kept == nullptr || !(*kept)[at]));
    };
    if (byte_at(i) < 0x80 || (i > 0 && !delimits(i - 1))) return 0;
    std::size_t end = i + 1;
    while (end < bytes.size() && bytes[end] == bytes[i]) ++end;
    return delimits(end) ? end - i : 0;
  }

  void letter(unsigned char byte, const ByteClass& c, bool in_scope) {
    if (word_length_ == 0) start_word();
    varied_ = varied_ || (word_length_ > 0 && byte != first_byte_);
    word_differs_ = word_differs_ || in_scope;
    if (word_length_ == 0) first_byte_ = byte;
    // The ASCII parts of a word read the same in every page: only pairs with a
    // non-ASCII letter tell the pages apart.
    if (c.non_ascii || previous_non_ascii_) {
      for (std::size_t n = 0; n < page_.languages.size(); ++n) {
        const auto& language = page_.languages[n];
        const std::uint8_t from = previous_byte_ == 0 ? 0 : language.letter[previous_byte_];
        word_units_[n] += pair_cost(language, from, language.letter[byte]);
      }
    }
    previous_byte_ = byte;
    previous_non_ascii_ = c.non_ascii;
    ++word_length_;
    word_non_ascii_ += c.non_ascii ? 1 : 0;
    if (c.script != ls::kMark) {
      if (word_script_ == ls::kNoScript) word_script_ = c.script;
      mixed_script_ = mixed_script_ || word_script_ != c.script;
    }
    if (c.letter_case == ls::kUpper) {
      ++uppers_;
      if (cased_ == 0) first_upper_ = true;
    }
    if (c.letter_case != ls::kUncased) ++cased_;
    previous_was_letter_ = true;
  }

  // `after` is the rest of the line.
  void symbol(const ByteClass& c, std::string_view after) {
    const auto is_letter = [&](std::size_t at) {
      return at < after.size() && page_.bytes[static_cast<unsigned char>(after[at])].kind == ByteKind::letter;
    };
    // A word of one letter after ¡ is more likely the trail byte of a CJK pair.
    if (c.opens_word && is_letter(0) && is_letter(1)) {
      shared_bits_ += kCommonSymbolBits + (previous_was_letter_ ? kGluedSymbolBits : 0);
      return;
    }
    double bits = c.symbol_units / kUnitsPerBit;
    if (!c.may_touch_letters) {
      const bool next_is_letter = is_letter(0);
      bits += kGluedSymbolBits * ((previous_was_letter_ ? 1 : 0) + (next_is_letter ? 1 : 0));
    }
    shared_bits_ += bits;
  }

  void start_word() {
    word_units_.fill(0);
    previous_byte_ = 0;
    word_non_ascii_ = 0;
    previous_non_ascii_ = false;
    word_script_ = ls::kNoScript;
    mixed_script_ = false;
    uppers_ = cased_ = 0;
    first_upper_ = false;
    varied_ = false;
    word_differs_ = false;
  }

  void end_word() {
    if (word_length_ == 0) return;
    if (differences_ != nullptr && !word_differs_) {
      word_length_ = 0;
      return;
    }
    if (word_non_ascii_ > 0) {
      for (std::size_t n = 0; n < page_.languages.size(); ++n) {
        const auto& language = page_.languages[n];
        const std::uint32_t end =
            previous_non_ascii_ ? pair_cost(language, language.letter[previous_byte_], 0) : 0;
        totals_[n] += word_units_[n] + end;
      }
      const bool normal_case = uppers_ == 0 || uppers_ == cased_ || (uppers_ == 1 && first_upper_);
      if (!normal_case) shared_bits_ += kMixedCaseBits;
      if (uppers_ > 1 && uppers_ == cased_) shared_bits_ += kUpperWordBits;
      if (mixed_script_) shared_bits_ += kMixedScriptBits;
      if (varied_ && !mixed_script_) {
        for (std::size_t n = 0; n < page_.languages.size(); ++n) {
          const auto& language = page_.languages[n];
          evidence_units_[n] +=
              word_units_[n] +
              (previous_non_ascii_ ? pair_cost(language, language.letter[previous_byte_], 0) : 0);
        }
        evidence_letters_ += word_non_ascii_;
      }
    }
    word_length_ = 0;
  }

  [[nodiscard]] static std::uint32_t pair_cost(const LanguageIndex& language, std::uint8_t from,
                                               std::uint8_t to) noexcept {
    const std::size_t row = language.model->alphabet_size + 2;
    return language.model->pair_costs[from * row + to];
  }

  const SingleBytePage& page_;
  const Differences* differences_;
  std::size_t language_;
  std::array<std::uint32_t, kMaxLanguages> totals_{};          // eighths of a bit, per language
  double shared_bits_ = 0;                                     // the same for every language
  std::array<std::uint32_t, kMaxLanguages> evidence_units_{};  // the words that count as evidence
  int evidence_letters_ = 0;

  std::array<std::uint32_t, kMaxLanguages> word_units_{};
  unsigned char previous_byte_ = 0;  // 0 at the word's start
  int word_length_ = 0;
  int word_non_ascii_ = 0;
  bool previous_non_ascii_ = false;
  std::uint8_t word_script_ = ls::kNoScript;
  bool mixed_script_ = false;
  int uppers_ = 0;
  int cased_ = 0;
  bool first_upper_ = false;
  unsigned char first_byte_ = 0;
  bool varied_ = false;  // two different letters so far
  bool word_differs_ = false;
  std::vector<bool> scope_;  // see find_scope
  bool previous_was_letter_ = false;
};

// ---------------------------------------------------------------------------
// Scoring the CJK pages by how common their characters are. Debian has no
// word lists for Chinese and Japanese, so each character costs what its class
// of the code page's layout says; Korean syllables cost by their frequency.

struct CharacterCost {
  double bits;
  int length;   // bytes
  bool letter;  // a Han character, kana or a Hangul syllable
};

[[nodiscard]] bool in(unsigned value, unsigned low, unsigned high) noexcept {
  return value >= low && value <= high;
}

[[nodiscard]] CharacterCost gb18030_cost(unsigned lead, unsigned trail) noexcept {
  if (lead == 0x80 || lead == 0xFF) return {kControlBits, 1, false};
  if (in(trail, 0x30, 0x39)) return {24, 4, false};
  const bool gb2312_trail = in(trail, 0xA1, 0xFE);
  if (gb2312_trail && in(lead, 0xB0, 0xD7)) return {12, 2, true};            // GB2312 level 1
  if (gb2312_trail && in(lead, 0xD8, 0xF7)) return {18, 2, true};            // level 2
  if (gb2312_trail && (lead == 0xA1 || lead == 0xA3)) return {9, 2, false};  // CJK punctuation
  if (gb2312_trail && in(lead, 0xA2, 0xA9)) return {14, 2, false};
  return {22, 2, false};
}

[[nodiscard]] CharacterCost big5_cost(unsigned lead, unsigned trail) noexcept {
  if (lead < 0x81 || lead == 0xFF) return {kControlBits, 1, false};
  if (in(lead, 0xA4, 0xC5) || (lead == 0xC6 && trail < 0x7F)) return {12.5, 2, true};  // common
  if (in(lead, 0xC9, 0xF9)) return {18, 2, true};                                      // less common
  if (in(lead, 0xA1, 0xA3)) return {9, 2, false};
  return {22, 2, false};
}

[[nodiscard]] CharacterCost shift_jis_cost(unsigned lead, unsigned trail) noexcept {
  if (in(lead, 0xA1, 0xDF)) return {14, 1, false};  // half-width katakana, rare in scripts
  if (lead < 0x81 || lead == 0xA0 || lead > 0xFC) return {kControlBits, 1, false};
  const unsigned code = lead << 8 | trail;
  if (lead == 0x82 && in(trail, 0x9F, 0xF1)) return {7, 2, true};    // hiragana
  if (lead == 0x83 && in(trail, 0x40, 0x96)) return {8.5, 2, true};  // katakana
  if (lead == 0x81) return {8, 2, false};                            // punctuation
  if (in(code, 0x889F, 0x9872)) return {11.5, 2, true};              // JIS level 1
  if (in(code, 0x989F, 0xEAA4)) return {17, 2, true};                // level 2
  if (lead == 0x82 || lead == 0x83 || lead == 0x84) return {13, 2, false};
  return {22, 2, false};
}

[[nodiscard]] CharacterCost euc_kr_cost(unsigned lead, unsigned trail) noexcept {
  if (lead < 0x81 || lead == 0xFF) return {kControlBits, 1, false};
  const bool ksx_trail = in(trail, 0xA1, 0xFE);
  if (ksx_trail && in(lead, 0xB0, 0xC8)) {
    const std::size_t syllable = (lead - 0xB0) * 94 + (trail - 0xA1);
    return {ls::kHangulCosts[syllable] / kUnitsPerBit, 2, true};
  }
  if (ksx_trail && in(lead, 0xCA, 0xFD)) return {18, 2, true};  // Hanja
  if (ksx_trail && in(lead, 0xA1, 0xAC)) return {10, 2, false};
  return {22, 2, false};
}

[[nodiscard]] CharacterCost cjk_cost(TextEncoding encoding, unsigned lead, unsigned trail) noexcept {
  switch (encoding_info(encoding).layout) {
    case MultiByteLayout::gb18030:
      return gb18030_cost(lead, trail);
    case MultiByteLayout::big5:
      return big5_cost(lead, trail);
    case MultiByteLayout::shift_jis:
      return shift_jis_cost(lead, trail);
    case MultiByteLayout::euc_kr:
      return euc_kr_cost(lead, trail);
    case MultiByteLayout::none:
      break;
  }
  return {kControlBits, 1, false};
}

// The most that real text costs per character in a CJK page, with room to
// spare: GB2312 text stays near 12 bits, Big5 near 15 (fewer classes), kana
// and Hangul near 10; another page's bytes paired up cost more.
[[nodiscard]] double plausible_bits_per_character(TextEncoding encoding) noexcept {
  switch (encoding_info(encoding).layout) {
    case MultiByteLayout::gb18030:
      return 13;
    case MultiByteLayout::big5:
      return 16;
    case MultiByteLayout::shift_jis:
    case MultiByteLayout::euc_kr:
    case MultiByteLayout::none:
      break;
  }
  return 12.5;
}

[[nodiscard]] Score score_cjk(TextEncoding encoding, const Sample& sample) {
  Score score;
  std::size_t characters = 0;
  for (const std::string_view line : sample.lines) {
    const auto* data = reinterpret_cast<const unsigned char*>(line.data());
    std::size_t i = 0;
    std::size_t previous_end = std::string_view::npos;
    while (i < line.size()) {
      if (data[i] < 0x80) {
        ++i;
        continue;
      }
      const bool cut = i + 1 == kSampleLineBytes;
      const unsigned trail = i + 1 < line.size() ? data[i + 1] : 0;
      const CharacterCost cost = cjk_cost(encoding, data[i], trail);
      if (cost.length == 2 && !cut && (trail < 0x40 || trail == 0x7F || trail == 0xFF)) {
        score.well_formed = false;
        return score;
      }
      const auto after = i + static_cast<std::size_t>(cost.length);
      const bool glued =
          (i > 0 && is_ascii_letter(data[i - 1])) || (after < line.size() && is_ascii_letter(data[after]));
      // A trail byte may be ASCII: what came before is known by where the last character ended.
      const bool lone = previous_end != i && (after >= line.size() || data[after] < 0x80);
      previous_end = after;
      // Half-width katakana comes in runs: one alone is some other page's byte.
      const bool lone_letter = lone && (cost.letter || cost.length == 1);
      score.bits += cost.bits + (glued ? kGluedHanBits : 0) + (lone_letter ? kLoneHanBits : 0);
      score.letters += cost.letter && !lone ? 1 : 0;  // a character alone is no word
      i += static_cast<std::size_t>(cost.length);
      ++characters;
    }
  }
  const double per_character = characters == 0 ? 0 : score.bits / static_cast<double>(characters);
  score.plausible = per_character <= plausible_bits_per_character(encoding);
  return score;
}

// The pages score the sample a line at a time, side by side, so that one
// that falls `kGiveUpBits` behind the best is scored no further, whichever
// order they are tried in: so far behind, only its place among the hopeless
// is left to learn, and the lag it gave up with stands for the rest of the
// sample. `best_elsewhere` is the best score of pages scored before.
[[nodiscard]] std::vector<Score> score_side_by_side(const std::vector<const SingleBytePage*>& pages,
                                                    const Sample& sample, const std::vector<KeptRuns>* kept,
                                                    double best_elsewhere) {
  std::vector<WordScorer> scorers;
  scorers.reserve(pages.size());
  for (const SingleBytePage* page : pages) scorers.emplace_back(*page);
  std::vector<double> bits(pages.size(), 0);
  std::vector<double> lags(pages.size(), -1);  // negative while the page is scored
  const auto scoring = [&](std::size_t k) { return lags[k] < 0; };
  for (std::size_t n = 0; n < sample.lines.size(); ++n) {
    double best = best_elsewhere;
    for (std::size_t k = 0; k < pages.size(); ++k) {
      if (!scoring(k)) continue;
      scorers[k].line(sample.lines[n], kept != nullptr ? &(*kept)[n] : nullptr);
      bits[k] = scorers[k].bits();
      best = std::min(best, bits[k]);
    }
    for (std::size_t k = 0; k < pages.size(); ++k) {
      if (scoring(k) && bits[k] > best + kGiveUpBits) lags[k] = bits[k] - best;
    }
  }
  double best = best_elsewhere;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    if (scoring(k)) best = std::min(best, bits[k]);
  }
  std::vector<Score> scores;
  scores.reserve(pages.size());
  for (std::size_t k = 0; k < pages.size(); ++k) {
    scores.push_back(scorers[k].result());
    if (!scoring(k)) scores.back().bits = best + lags[k];
  }
  return scores;
}

// ---------------------------------------------------------------------------
// Whether a page decodes the whole file.

using ByteHistogram = std::array<std::size_t, 256>;

// Counts the bytes >= 0x80 (and some ASCII ones beside them, which nothing reads).
[[nodiscard]] ByteHistogram high_byte_histogram(std::string_view body) noexcept {
  ByteHistogram counts{};
  const auto* data = reinterpret_cast<const unsigned char*>(body.data());
  std::size_t i = 0;
  for (; i + 8 <= body.size(); i += 8) {
    if ((load_word(body.data() + i) & kHighBits) == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k) ++counts[data[k]];
  }
  for (; i < body.size(); ++i) ++counts[data[i]];
  return counts;
}

// How many bytes of the file the page leaves undefined.
[[nodiscard]] std::size_t undefined_bytes(const SingleBytePage& page, const ByteHistogram& counts) noexcept {
  std::size_t undefined = 0;
  for (const unsigned char byte : page.undefined) undefined += counts[byte];
  return undefined;
}

// Decodes in pieces that end at a line feed, which no multi-byte page uses
// inside a character, so that the scratch room stays small.
[[nodiscard]] DecodeResult decode_in_pieces(TextEncoding encoding, std::string_view body) {
  constexpr std::size_t kPiece = std::size_t{64} * 1024;
  std::vector<char16_t> scratch(max_decoded_units(kPiece));
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.size();
    if (end - start > kPiece) {
      const std::size_t feed = body.rfind('\n', start + kPiece - 1);
      end = feed == std::string_view::npos || feed < start ? 0 : feed + 1;
    }
    if (end == 0) {
      std::vector<char16_t> whole(max_decoded_units(body.size() - start));
      DecodeResult result = decode_to_utf16_crlf(encoding, body.substr(start), whole.data());
      if (!result.ok()) result.count += start;
      return result;
    }
    DecodeResult result = decode_to_utf16_crlf(encoding, body.substr(start, end - start), scratch.data());
    if (!result.ok()) {
      result.count += start;
      return result;
    }
    start = end;
  }
  return {};
}

// The sample is decoded in one piece, since a multi-byte decoder costs much
// to set up. A fault just before the end of a cut line is the cut's doing.
[[nodiscard]] bool sample_decodes(TextEncoding encoding, const Sample& sample) {
  std::vector<char16_t> scratch(max_decoded_units(sample.joined.size()));
  std::size_t start = 0;
  while (start < sample.joined.size()) {
    const DecodeResult result =
        decode_to_utf16_crlf(encoding, std::string_view(sample.joined).substr(start), scratch.data());
    if (result.ok()) return true;
    const std::size_t fault = start + result.count;
    const auto cut = std::lower_bound(sample.cut_ends.begin(), sample.cut_ends.end(), fault);
    if (cut == sample.cut_ends.end() || *cut - fault > 4) return false;
    start = *cut + 1;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Mixed files: UTF-8 with a few runs in a legacy page.

// Calls `visit(offset, length, valid)` for each run of bytes >= 0x80.
template <typename Visit>
void for_each_run(std::string_view text, Visit visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
    visit(i, end - i, validate_utf8(text.substr(i, end - i)).ok());
    i = end;
  }
}

// Two legacy letters may happen to be one character of UTF-8; the UTF-8
// lines of a mixed file hold words.
constexpr std::size_t kUtf8TextRunBytes = 2;

// Whether a run of the sample is UTF-8 of letters or common symbols.
[[nodiscard]] bool has_utf8_text_run(const Sample& sample) {
  bool found = false;
  for (const std::string_view line : sample.lines) {
    for_each_run(line, [&](std::size_t offset, std::size_t length, bool valid) {
      const std::string_view run = line.substr(offset, length);
      found = found || (valid && length >= kUtf8TextRunBytes &&
                        kept_run_bits(run) <= kUtf8RunBitsPerByte * static_cast<double>(length));
    });
  }
  return found;
}

[[nodiscard]] std::vector<KeptRuns> kept_runs(const Sample& sample) {
  std::vector<KeptRuns> kept;
  for (const std::string_view line : sample.lines) {
    KeptRuns mask(line.size(), false);
    for_each_run(line, [&](std::size_t offset, std::size_t length, bool valid) {
      if (valid) std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(offset), length, true);
    });
    kept.push_back(std::move(mask));
  }
  return kept;
}

[[nodiscard]] ByteHistogram invalid_run_histogram(std::string_view body) {
  ByteHistogram counts{};
  for_each_run(body, [&](std::size_t offset, std::size_t length, bool valid) {
    if (valid) return;
    for (const char c : body.substr(offset, length)) ++counts[static_cast<unsigned char>(c)];
  });
  return counts;
}

// ---------------------------------------------------------------------------
// Double encoding: UTF-8 whose characters are, byte for byte, a legacy page's
// reading of UTF-8.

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

// ---------------------------------------------------------------------------
// Putting the candidates together.

struct Scored {
  EncodingCandidate candidate;
  double bits = 0;
  int letters = 0;
  bool plausible = true;
  // False for a page that leaves a stray byte or two of the file undefined:
  // no candidate, but maybe what the author used, so a rival all the same.
  bool decodes = true;
  std::uint64_t reading = 0;  // see Texts
  std::size_t language = 0;   // see Score
};

[[nodiscard]] double best_bits(const std::vector<Scored>& scored) noexcept {
  double best = std::numeric_limits<double>::infinity();
  for (const Scored& s : scored) best = std::min(best, s.bits);
  return best;
}

// Scores each single-byte page that leaves at most a stray byte or two of
// `counts` undefined, and adds it to `scored`.
void add_single_byte_pages(EncodingCandidate::Kind kind, const Sample& sample,
                           const std::vector<KeptRuns>* kept, const ByteHistogram& counts,
                           std::vector<Scored>& scored) {
  std::vector<const SingleBytePage*> pages;
  std::vector<std::size_t> undefined;
  for (const TextEncoding encoding : legacy_encodings()) {
    const SingleBytePage* page = single_byte_page(encoding);
    if (page == nullptr) continue;
    if (const std::size_t count = undefined_bytes(*page, counts); count <= kStrayBytes) {
      pages.push_back(page);
      undefined.push_back(count);
    }
  }
  const std::vector<Score> scores = score_side_by_side(pages, sample, kept, best_bits(scored));
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const Score& score = scores[k];
    scored.push_back({{pages[k]->encoding, kind, 0},
                      score.bits,
                      score.letters,
                      score.plausible,
                      undefined[k] == 0,
                      0,
                      score.language});
  }
}

[[nodiscard]] bool has_nul(std::string_view bytes) noexcept {
  return bytes.find('\0') != std::string_view::npos;
}

[[nodiscard]] std::string_view skip_signature(std::string_view bytes) noexcept {
  return bytes.starts_with(kSignature) ? bytes.substr(kSignature.size()) : bytes;
}

[[nodiscard]] std::optional<TextEncoding> utf16_mark(std::string_view bytes) noexcept {
  if (bytes.starts_with("\xFF\xFE")) return TextEncoding::utf16le;
  if (bytes.starts_with("\xFE\xFF")) return TextEncoding::utf16be;
  return std::nullopt;
}

[[nodiscard]] Detection detect_utf8(std::string_view body) {
  Detection detection;
  detection.candidates.push_back({TextEncoding::utf8, EncodingCandidate::Kind::whole, 0});
  const bool plain_ascii = !has_high_byte(body);
  for (const TextEncoding encoding : {TextEncoding::windows_1251, TextEncoding::windows_1252}) {
    if (!plain_ascii && looks_doubly_encoded(*single_byte_page(encoding), body)) {
      detection.candidates.push_back({encoding, EncodingCandidate::Kind::utf8_repaired, -1});
      return detection;
    }
  }
  detection.sure = true;
  return detection;
}

// Multi-byte pages are checked against the whole file (when given) last, and
// only when the sample does not already rule them out: a full decode costs
// more than all the rest of detection. `reads_sample` tells whether any of
// them reads the sample at all, scored or not.
void add_legacy_candidates(std::optional<std::string_view> whole_file, const Sample& sample,
                           const ByteHistogram& counts, std::vector<Scored>& scored, bool& reads_sample) {
  add_single_byte_pages(EncodingCandidate::Kind::whole, sample, nullptr, counts, scored);
  std::vector<Scored> multi_byte;
  for (const TextEncoding encoding : legacy_encodings()) {
    if (single_byte_page(encoding) != nullptr) continue;
    if (const Score score = score_cjk(encoding, sample);
        score.well_formed && sample_decodes(encoding, sample)) {
      multi_byte.push_back(
          {{encoding, EncodingCandidate::Kind::whole, 0}, score.bits, score.letters, score.plausible});
    }
  }
  reads_sample = !multi_byte.empty();
  double best = std::numeric_limits<double>::infinity();
  for (const Scored& s : scored) best = std::min(best, s.bits);
  std::sort(multi_byte.begin(), multi_byte.end(),
            [](const Scored& a, const Scored& b) { return a.bits < b.bits; });
  for (const Scored& s : multi_byte) {
    if (s.bits > best + kHopelessBits && sample.complete) continue;
    if (s.bits > best + kFarBehindBits) continue;
    if (whole_file && !decode_in_pieces(s.candidate.encoding, *whole_file).ok()) continue;
    scored.push_back(s);
    best = std::min(best, s.bits);
  }
}

// Whenever a run of non-ASCII bytes is UTF-8 text: a legacy page's reading
// of it then competes with UTF-8's, and the mixed reading may well win.
[[nodiscard]] bool looks_mixed(const Sample& sample) {
  return has_utf8_text_run(sample);
}

void add_mixed_candidates(const Sample& sample, const std::vector<KeptRuns>& kept,
                          const ByteHistogram& run_counts, std::vector<Scored>& scored) {
  add_single_byte_pages(EncodingCandidate::Kind::utf8_mixed, sample, &kept, run_counts, scored);
}

// Which text each candidate gives: two single-byte pages give the same one
// when they read each byte that the file holds alike.
struct Texts {
  const ByteHistogram& whole_counts;
  const ByteHistogram& run_counts;

  // A hash of what the page reads each byte as, one for each multi-byte page.
  void read(Scored& s) const {
    constexpr std::uint64_t kPrime = 0x100000001B3;
    std::uint64_t hash = 0xCBF29CE484222325;
    const SingleBytePage* page = single_byte_page(s.candidate.encoding);
    if (page == nullptr) {
      s.reading = static_cast<std::uint64_t>(s.candidate.encoding);
      return;
    }
    const ByteHistogram& counts =
        s.candidate.kind == EncodingCandidate::Kind::whole ? whole_counts : run_counts;
    for (unsigned byte = 0x80; byte < 256; ++byte) {
      if (counts[byte] != 0) hash = (hash ^ page->bytes[byte].unit) * kPrime;
    }
    s.reading = hash;
  }
  [[nodiscard]] static bool same(const Scored& a, const Scored& b) {
    return a.candidate.kind == b.candidate.kind && a.reading == b.reading;
  }
};

// What ranking needs to know of the file besides the scores.
struct Context {
  const Texts& texts;
  const Sample& sample;
  const std::vector<KeptRuns>& kept;  // for mixed candidates
  bool multi_byte_reads_sample = false;

  [[nodiscard]] static bool comparable(const Scored& a, const Scored& b) {
    return a.candidate.kind == b.candidate.kind && single_byte_page(a.candidate.encoding) != nullptr &&
           single_byte_page(b.candidate.encoding) != nullptr;
  }
  // What `s` costs on the words and symbols that `other` reads differently.
  [[nodiscard]] double differing_bits(const Scored& s, const Scored& other) const {
    const SingleBytePage& page = *single_byte_page(s.candidate.encoding);
    const SingleBytePage& other_page = *single_byte_page(other.candidate.encoding);
    Differences differences{};
    for (unsigned byte = 0x80; byte < 256; ++byte)
      differences[byte] = page.bytes[byte].unit != other_page.bytes[byte].unit;
    WordScorer scorer(page, &differences, s.language);
    const bool mixed = s.candidate.kind == EncodingCandidate::Kind::utf8_mixed;
    for (std::size_t n = 0; n < sample.lines.size(); ++n) {
      const std::string_view line = sample.lines[n];
      const bool differs = std::any_of(line.begin(), line.end(),
                                       [&](char c) { return differences[static_cast<unsigned char>(c)]; });
      if (differs) scorer.line(line, mixed ? &kept[n] : nullptr);
    }
    return scorer.bits_in_language();
  }
};

// The margin of `rival` over `best` on the words they read differently.
[[nodiscard]] double apart_on_differences(const Scored& best, const Scored& rival, const Context& context) {
  return context.differing_bits(rival, best) - context.differing_bits(best, rival) +
         encoding_info(rival.candidate.encoding).prior_bits -
         encoding_info(best.candidate.encoding).prior_bits;
}

// Sure needs words, a text that reads like one of the page's languages, and a
// margin over every rival that reads the file otherwise, a page that would
// read it but for a stray byte included: when the author's page is ruled out
// by one byte, the next best is no likelier for it.
//
// Two pages that read most bytes alike, as windows-1250 and windows-1252 do,
// may be far apart only because the languages of one read the common words
// more cheaply: the margin must hold on the words they read differently too,
// each in the language that reads its whole text best.
[[nodiscard]] bool is_sure(const std::vector<Scored>& ranked, const Scored& best, const Context& context) {
  if (best.letters < kSureLetters || !best.plausible) return false;
  return std::all_of(ranked.begin(), ranked.end(), [&](const Scored& rival) {
    if (&rival == &best || Texts::same(best, rival)) return true;
    const double margin = rival.bits - best.bits;
    if (margin < kSureMargin) return false;
    if (margin >= kComparedApartBits || !context.comparable(best, rival)) return true;
    return apart_on_differences(best, rival, context) >= 0;
  });
}

// A close rival that reads the words where the two differ better goes first.
void put_first_on_differences(std::vector<Scored>& ranked, std::vector<Scored>::iterator best,
                              const Context& context) {
  auto first = best;
  double most = -12;
  for (auto rival = best + 1; rival != ranked.end() && rival->bits - best->bits < kComparedApartBits;
       ++rival) {
    if (!rival->decodes || Texts::same(*best, *rival) || !Context::comparable(*best, *rival)) continue;
    const double apart = apart_on_differences(*best, *rival, context);
    if (apart < most) {
      most = apart;
      first = rival;
    }
  }
  std::rotate(best, first, first + 1);
}

// The best reading of each text first, then the pages that read the same as
// one before them: a list cut short still offers different readings. When
// not sure, readings far behind the best one's words are left out, but never
// the best few; without words, nothing is far behind.
[[nodiscard]] std::vector<const Scored*> in_shown_order(const std::vector<Scored>& ranked, bool sure) {
  std::vector<const Scored*> readings;
  std::vector<const Scored*> repeats;
  for (const Scored& s : ranked) {
    const bool repeat =
        std::any_of(readings.begin(), readings.end(), [&](const Scored* r) { return Texts::same(*r, s); });
    (repeat ? repeats : readings).push_back(&s);
  }
  if (!sure && ranked.front().letters > 0) {
    const double cutoff = ranked.front().bits + kHopelessBits;
    std::size_t place = 0;
    std::erase_if(readings, [&](const Scored* s) { return place++ >= kShownReadings && s->bits > cutoff; });
    std::erase_if(repeats, [&](const Scored* s) { return s->bits > cutoff; });
  }
  readings.insert(readings.end(), repeats.begin(), repeats.end());
  return readings;
}

// How many bytes of the whole file the candidate leaves undefined: cheap for
// a single-byte page, which leaves few bytes undefined, each found at the
// speed of memchr; a multi-byte page or a mixed file has to be decoded.
[[nodiscard]] std::size_t undefined_in_file(const EncodingCandidate& candidate, std::string_view body) {
  const SingleBytePage* page = single_byte_page(candidate.encoding);
  if (page == nullptr) return decode_in_pieces(candidate.encoding, body).ok() ? 0 : kStrayBytes + 1;
  if (candidate.kind != EncodingCandidate::Kind::whole)
    return undefined_bytes(*page, invalid_run_histogram(body));
  std::size_t undefined = 0;
  for (const unsigned char byte : page->undefined) {
    const char wanted = static_cast<char>(byte);
    for (const char* at = body.data(); undefined <= kStrayBytes;) {
      const auto left = static_cast<std::size_t>(body.data() + body.size() - at);
      at = static_cast<const char*>(std::memchr(at, wanted, left));
      if (at == nullptr) break;
      ++undefined;
      ++at;
    }
  }
  return undefined;
}

// A table of bytes: no reading holds a word, and the file holds many
// different non-ASCII bytes. Its author chose bytes, not characters: which of
// them a page happens to make a common symbol rather than a letter or a box
// says nothing of the page. A symbol or two, by contrast, were chosen as
// characters (©, °), and what they cost tells the pages apart.
constexpr std::size_t kTableBytes = 16;

[[nodiscard]] bool is_byte_table(const std::vector<Scored>& scored, const ByteHistogram& counts) {
  if (std::any_of(scored.begin(), scored.end(), [](const Scored& s) { return s.letters > 0; })) return false;
  const auto distinct =
      std::count_if(counts.begin() + 0x80, counts.end(), [](std::size_t count) { return count > 0; });
  return static_cast<std::size_t>(distinct) >= kTableBytes;
}

// The pages scripts are most often written in first, each group by its score.
void put_likeliest_pages_first(std::vector<Scored>& scored) {
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    return encoding_info(a.candidate.encoding).prior_bits < encoding_info(b.candidate.encoding).prior_bits;
  });
}

[[nodiscard]] Detection rank(std::vector<Scored> scored, const Context& context) {
  const Texts& texts = context.texts;
  Detection detection;
  for (auto& s : scored) {
    s.bits += encoding_info(s.candidate.encoding).prior_bits;
    texts.read(s);
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& a, const Scored& b) { return a.bits < b.bits; });
  const bool table = is_byte_table(scored, texts.whole_counts);
  if (table) put_likeliest_pages_first(scored);
  const auto best = std::find_if(scored.begin(), scored.end(), [](const Scored& s) { return s.decodes; });
  if (best == scored.end()) return detection;
  if (!table) put_first_on_differences(scored, best, context);
  detection.sure = is_sure(scored, *best, context);
  std::erase_if(scored, [](const Scored& s) { return !s.decodes; });
  // Over every page that reads the bytes, before any is left out: a
  // multi-byte page that reads the sample reads it otherwise.
  detection.all_agree = !detection.sure && !context.multi_byte_reads_sample && scored.size() > 1 &&
                        std::all_of(scored.begin() + 1, scored.end(),
                                    [&](const Scored& s) { return Texts::same(scored.front(), s); });
  for (const Scored* s : in_shown_order(scored, detection.sure)) {
    EncodingCandidate candidate = s->candidate;
    candidate.score = -s->bits;
    detection.candidates.push_back(candidate);
  }
  return detection;
}

// ---------------------------------------------------------------------------
// Decoding a candidate.

[[nodiscard]] DecodeResult shifted(DecodeResult result, std::size_t by) noexcept {
  if (!result.ok()) result.count += by;
  return result;
}

[[nodiscard]] DecodeResult decode_mixed(TextEncoding encoding, std::string_view body, char16_t* out) {
  std::size_t written = 0;
  std::size_t kept_from = 0;
  DecodeResult fault;
  auto decode_kept = [&](std::size_t end) {
    const auto piece = body.substr(kept_from, end - kept_from);
    const DecodeResult result = decode_to_utf16_crlf(TextEncoding::utf8, piece, out + written);
    if (!result.ok()) return shifted(result, kept_from);
    written += result.count;
    return DecodeResult{};
  };
  for_each_run(body, [&](std::size_t offset, std::size_t length, bool valid) {
    if (valid || !fault.ok()) return;
    fault = decode_kept(offset);
    if (!fault.ok()) return;
    const DecodeResult result = decode_to_utf16_crlf(encoding, body.substr(offset, length), out + written);
    if (!result.ok()) {
      fault = shifted(result, offset);
      return;
    }
    written += result.count;
    kept_from = offset + length;
  });
  if (!fault.ok()) return fault;
  fault = decode_kept(body.size());
  if (!fault.ok()) return fault;
  return {DecodeFault::none, written};
}

[[nodiscard]] DecodeResult decode_repaired(TextEncoding encoding, std::string_view body, char16_t* out) {
  if (const DecodeResult check = decode_to_utf16_crlf(TextEncoding::utf8, body, out); !check.ok())
    return check;
  const SingleBytePage* page = single_byte_page(encoding);
  if (page == nullptr) return {DecodeFault::invalid_sequence, 0};
  std::vector<std::size_t> offsets;
  const auto bytes = undo_page(*page, body, &offsets);
  if (!bytes) return {DecodeFault::invalid_sequence, offsets.back()};
  const DecodeResult result = decode_to_utf16_crlf(TextEncoding::utf8, *bytes, out);
  if (!result.ok()) return {result.fault, offsets[result.count]};
  return result;
}

}  // namespace

Detection detect_encoding(std::string_view bytes) {
  if (const auto mark = utf16_mark(bytes)) {
    std::vector<char16_t> scratch(max_decoded_units(bytes.size()));
    if (decode_to_utf16_crlf(*mark, bytes.substr(2), scratch.data()).ok()) {
      return {{{*mark, EncodingCandidate::Kind::whole, 0}}, true, false};
    }
  }
  const std::string_view body = skip_signature(bytes);
  if (validate_utf8(body).ok()) return detect_utf8(body);
  const bool small = body.size() <= kWholeCheckBytes;
  if (has_nul(small ? body : body.substr(0, kLargeFileNulCheckBytes))) return {};
  const Sample sample = take_sample(body);
  const std::string_view checked = small ? body : std::string_view(sample.joined);
  const ByteHistogram counts = high_byte_histogram(checked);
  std::vector<Scored> scored;
  bool multi_byte_reads_sample = false;
  add_legacy_candidates(small ? std::optional(body) : std::nullopt, sample, counts, scored,
                        multi_byte_reads_sample);
  ByteHistogram run_counts{};
  std::vector<KeptRuns> kept;
  if (looks_mixed(sample)) {
    run_counts = invalid_run_histogram(checked);
    kept = kept_runs(sample);
    add_mixed_candidates(sample, kept, run_counts, scored);
  }
  const Texts texts{counts, run_counts};
  const Context context{texts, sample, kept, multi_byte_reads_sample};
  Detection detection = rank(scored, context);
  if (small) return detection;
  // A large file was checked on its sample only: before a page is called
  // sure, the whole file must decode in it. One that fails on a stray byte or
  // two stays a rival, as it would in a small file.
  while (detection.sure) {
    const EncodingCandidate first = detection.candidates.front();
    const auto winner = std::find_if(scored.begin(), scored.end(), [&](const Scored& s) {
      return s.decodes && s.candidate.encoding == first.encoding && s.candidate.kind == first.kind;
    });
    const std::size_t undefined = undefined_in_file(first, body);
    if (undefined == 0) break;
    if (undefined <= kStrayBytes) {
      winner->decodes = false;
    } else {
      scored.erase(winner);
    }
    detection = rank(scored, context);
  }
  return detection;
}

std::string candidate_name(const EncodingCandidate& candidate) {
  std::string name(encoding_name(candidate.encoding));
  switch (candidate.kind) {
    case EncodingCandidate::Kind::utf8_mixed:
      return "UTF-8+" + name;
    case EncodingCandidate::Kind::utf8_repaired:
      return "UTF-8(" + name + ")";
    case EncodingCandidate::Kind::whole:
      break;
  }
  return name;
}

std::optional<EncodingCandidate> candidate_from_label(std::string_view label) {
  while (!label.empty() && label.front() == ' ') label.remove_prefix(1);
  while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
  auto legacy = [](std::string_view part) -> std::optional<TextEncoding> {
    const auto encoding = encoding_from_label(part);
    if (!encoding || single_byte_page(*encoding) == nullptr) return std::nullopt;
    return encoding;
  };
  if (const auto plus = label.find('+'); plus != std::string_view::npos) {
    const auto outer = encoding_from_label(label.substr(0, plus));
    const auto inner = legacy(label.substr(plus + 1));
    if (outer != TextEncoding::utf8 || !inner) return std::nullopt;
    return EncodingCandidate{*inner, EncodingCandidate::Kind::utf8_mixed, 0};
  }
  if (const auto open = label.find('('); open != std::string_view::npos && label.ends_with(')')) {
    const auto outer = encoding_from_label(label.substr(0, open));
    const auto inner = encoding_from_label(label.substr(open + 1, label.size() - open - 2));
    const bool repairable = inner == TextEncoding::windows_1251 || inner == TextEncoding::windows_1252;
    if (outer != TextEncoding::utf8 || !repairable) return std::nullopt;
    return EncodingCandidate{*inner, EncodingCandidate::Kind::utf8_repaired, 0};
  }
  const auto encoding = encoding_from_label(label);
  if (!encoding) return std::nullopt;
  return EncodingCandidate{*encoding, EncodingCandidate::Kind::whole, 0};
}

DecodeResult decode_candidate(const EncodingCandidate& candidate, std::string_view bytes, char16_t* out) {
  const auto mark = utf16_mark(bytes);
  const bool utf16 =
      candidate.encoding == TextEncoding::utf16le || candidate.encoding == TextEncoding::utf16be;
  const std::size_t skipped =
      utf16 ? (mark == candidate.encoding ? 2 : 0) : bytes.size() - skip_signature(bytes).size();
  const std::string_view body = bytes.substr(skipped);
  switch (candidate.kind) {
    case EncodingCandidate::Kind::utf8_mixed:
      return shifted(decode_mixed(candidate.encoding, body, out), skipped);
    case EncodingCandidate::Kind::utf8_repaired:
      return shifted(decode_repaired(candidate.encoding, body, out), skipped);
    case EncodingCandidate::Kind::whole:
      break;
  }
  return shifted(decode_to_utf16_crlf(candidate.encoding, body, out), skipped);
}

}  // namespace scripttext
