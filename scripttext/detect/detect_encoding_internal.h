#pragma once
// What the parts of detection share: the single-byte pages as detection sees
// them, the sample, scores, and which pages decode the file. Not part of the
// core's public API.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripttext/codec/utf8.h"
#include "scripttext/detect/detect_encoding.h"
#include "scripttext/detect/letter_stats.h"
#include "scripttext/encodings/text_encoding.h"

namespace scripttext::detail {

namespace ls = letter_stats;

constexpr double kUnitsPerBit = ls::kUnitsPerBit;

// Scoring looks at the first lines that hold non-ASCII bytes, until they hold
// this many: enough to decide, and it keeps detection cheap next to decoding a
// large file. Every page scores the same lines.
constexpr std::size_t kSampleHighBytes = 96;
constexpr std::size_t kSampleLineBytes = 1024;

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

[[nodiscard]] const std::vector<TextEncoding>& legacy_encodings();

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

[[nodiscard]] inline bool is_ascii_letter(unsigned char byte) noexcept {
  return (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z';
}

struct LanguageIndex {
  const ls::LanguageModel* model = nullptr;
  std::array<std::uint8_t, 256> letter{};  // a byte's place in the alphabet
  double plausible_bits_per_letter = 0;
};

struct SingleBytePage {
  TextEncoding encoding{};
  std::array<ByteClass, 256> bytes{};
  std::vector<LanguageIndex> languages;
  std::vector<unsigned char> undefined;  // the bytes it leaves undefined, a few at most
};

[[nodiscard]] double plausible_bits_per_letter(const ls::LanguageModel& model);
[[nodiscard]] const SingleBytePage* single_byte_page(TextEncoding encoding);

struct Sample {
  std::vector<std::string_view> lines;  // lines that hold a byte >= 0x80
  bool complete = true;                 // every such line of the file is here, whole
  std::string joined;                   // the lines, each followed by LF
  std::vector<std::size_t> cut_ends;    // where in `joined` the LF after a cut line is
  // Taking stopped at a line that holds a byte >= 0x80, after whole lines: no
  // byte beyond it could change the sample.
  bool stopped = false;
};

constexpr std::uint64_t kHighBits = 0x8080808080808080;

[[nodiscard]] inline std::uint64_t load_word(const char* at) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

[[nodiscard]] bool has_high_byte(std::string_view text) noexcept;
[[nodiscard]] Sample take_sample(std::string_view body);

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

[[nodiscard]] double kept_run_bits(std::string_view run) noexcept;
[[nodiscard]] std::vector<Score> score_side_by_side(const std::vector<const SingleBytePage*>& pages,
                                                    const Sample& sample, const std::vector<KeptRuns>* kept,
                                                    double best_elsewhere);
[[nodiscard]] Score score_cjk(TextEncoding encoding, const Sample& sample);

using ByteHistogram = std::array<std::size_t, 256>;

[[nodiscard]] ByteHistogram high_byte_histogram(std::string_view body) noexcept;
[[nodiscard]] std::size_t undefined_bytes(const SingleBytePage& page, const ByteHistogram& counts) noexcept;
[[nodiscard]] DecodeResult decode_in_pieces(TextEncoding encoding, std::string_view body);
[[nodiscard]] bool sample_decodes(TextEncoding encoding, const Sample& sample);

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

[[nodiscard]] bool has_utf8_text_run(const Sample& sample);
[[nodiscard]] std::vector<KeptRuns> kept_runs(const Sample& sample);
[[nodiscard]] ByteHistogram invalid_run_histogram(std::string_view body);

[[nodiscard]] std::optional<std::string> undo_page(const SingleBytePage& page, std::string_view text,
                                                   std::vector<std::size_t>* offsets);

[[nodiscard]] std::string_view skip_signature(std::string_view bytes) noexcept;
[[nodiscard]] std::optional<TextEncoding> utf16_mark(std::string_view bytes) noexcept;

}  // namespace scripttext::detail
