#pragma once
// Letter statistics of the languages that the legacy code pages serve (the
// registry names them), made by scripts/make_letter_stats.py from Debian's
// hunspell word lists.

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace scripttext::letter_stats {

// Costs are -log2 of a probability, in eighths of a bit.
inline constexpr int kUnitsPerBit = 8;

// A language's letters, lower case, sorted. Pair costs form a square table of
// (size + 2) rows: row and column 0 are the word's start and end, 1..size the
// alphabet's letters, size + 1 any other letter.
struct LanguageModel {
  const char* name;
  const char32_t* alphabet;
  std::size_t alphabet_size;
  const std::uint8_t* pair_costs;
};

// A mark (a combining vowel or tone mark) belongs to the word of any script.
enum Script : std::uint8_t { kNoScript, kLatin, kCyrillic, kGreek, kHebrew, kArabic, kThai, kMark };
enum Case : std::uint8_t { kUncased, kLower, kUpper };

// A letter that a single-byte code page can give, sorted by code.
struct LetterInfo {
  char32_t code;
  char32_t lower;
  std::uint8_t script_and_case;  // Script in bits 0-2, Case in bits 3-4
};

#include "scripttext/detect/letter_stats.inc"

}  // namespace scripttext::letter_stats
