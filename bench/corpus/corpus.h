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
};

inline constexpr CorpusKind all_corpus_kinds[] = {CorpusKind::ascii_code, CorpusKind::plugin_source,
                                                  CorpusKind::cyrillic_prose};

std::string_view to_string(CorpusKind kind) noexcept;
std::optional<CorpusKind> corpus_kind_from_name(std::string_view name) noexcept;

// Exactly `bytes` bytes; a character cut by the end is replaced by spaces.
std::string make_corpus(CorpusKind kind, std::size_t bytes, std::uint32_t seed = 1);

}  // namespace quorvane::bench
