// Scoring the CJK pages by how common their characters are. Debian has no
// word lists for Chinese and Japanese, so each character costs what its class
// of the code page's layout says; Korean syllables cost by their frequency.

#include <cstddef>
#include <string_view>

#include "scripttext/detect/detect_encoding_internal.h"
#include "scripttext/detect/letter_stats.h"
#include "scripttext/encodings/encoding_registry.h"

namespace scripttext::detail {
namespace {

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

}  // namespace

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

}  // namespace scripttext::detail
