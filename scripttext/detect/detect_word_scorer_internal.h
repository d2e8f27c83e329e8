#pragma once
// Scoring a single-byte page by letter pairs, case and script: the scorer
// that ranking also runs on the words two pages read differently. Not part of
// the core's public API.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "scripttext/detect/detect_encoding_internal.h"
#include "scripttext/encodings/encoding_registry.h"

namespace scripttext::detail {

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

}  // namespace scripttext::detail
