// Scoring a single-byte page by letter pairs, case and script.

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "scripttext/detect/detect_encoding_internal.h"
#include "scripttext/detect/detect_word_scorer_internal.h"

namespace scripttext::detail {
namespace {

// A page this far behind the best is scored no further.
constexpr double kGiveUpBits = 128;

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

}  // namespace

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

}  // namespace scripttext::detail
