#pragma once
// Deterministic test texts for the benchmarks: the same kind, size and seed
// always give the same bytes. All are well-formed UTF-8 with LF line breaks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::bench {

enum class CorpusKind {
  ascii_code,      // Small plugin code, ASCII only
  plugin_source,   // the same code, with about 15% of the lines Russian comments or strings
  cyrillic_prose,  // Russian text
  chinese_source,  // the plugin code, with about 15% of the lines Chinese comments or strings
  chinese_prose,   // Chinese text: three-byte characters, no spaces
  japanese_prose,  // Japanese: kanji, hiragana and katakana
  korean_prose,    // Korean: Hangul syllables between spaces
  emoji_text,      // English words among pictographs: mostly four-byte characters
};

inline constexpr CorpusKind all_corpus_kinds[] = {CorpusKind::ascii_code,     CorpusKind::plugin_source,
                                                  CorpusKind::cyrillic_prose, CorpusKind::chinese_source,
                                                  CorpusKind::chinese_prose,  CorpusKind::japanese_prose,
                                                  CorpusKind::korean_prose,   CorpusKind::emoji_text};

std::string_view to_string(CorpusKind kind) noexcept;
std::optional<CorpusKind> corpus_kind_from_name(std::string_view name) noexcept;

// Exactly `bytes` bytes; a character cut by the end is replaced by spaces.
std::string make_corpus(CorpusKind kind, std::size_t bytes, std::uint32_t seed = 1);

}  // namespace quorvane::bench
