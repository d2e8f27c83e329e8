#pragma once
// The codec's workloads and its peers in this process (ICU, iconv), shared by
// codec_bench and by the run beside the peer that only node carries. Every
// rate counts the corpus's UTF-8 bytes, so rates compare across directions.
// Inputs and outputs are allocated and touched once, outside the timed loops.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "bench/core/codec_path_scope.h"
#include "bench/corpus/corpus.h"
#include "scripttext/codec/utf8_internal.h"

namespace quorvane::bench {

using scripttext::detail::CodecPath;

inline constexpr std::size_t kCodecCorpusBytes = 100 * 1000 * 1000;

// One corpus in both forms, and output room for every direction.
struct CodecWorkload {
  std::string utf8;
  std::u16string utf16;  // the decoded text, with CR LF: what encoding starts from
  std::unique_ptr<char16_t[]> utf16_out;
  std::unique_ptr<char[]> utf8_out;
  std::size_t utf16_out_units = 0;
  std::size_t utf8_out_bytes = 0;
};

// Holds one corpus at a time: the benchmarks run corpus by corpus.
[[nodiscard]] CodecWorkload& codec_workload(CorpusKind kind);

void count_utf8_bytes(benchmark::State& state, const CodecWorkload& load);

void decode_ours(benchmark::State& state, CorpusKind kind, CodecPath path);
void decode_to_utf8_ours(benchmark::State& state, CorpusKind kind, CodecPath path);
void validate_ours(benchmark::State& state, CorpusKind kind, CodecPath path);
void encode_ours(benchmark::State& state, CorpusKind kind, CodecPath path);
void decode_icu(benchmark::State& state, CorpusKind kind);
void encode_icu(benchmark::State& state, CorpusKind kind);
void decode_iconv(benchmark::State& state, CorpusKind kind);
void encode_iconv(benchmark::State& state, CorpusKind kind);
void copy_memory(benchmark::State& state, CorpusKind kind);

// The peers' whole output, for holding it to ours before anything is timed.
// Each throws std::runtime_error when the peer refuses the text.
[[nodiscard]] std::u16string decoded_by_icu(std::string_view utf8);
[[nodiscard]] std::u16string decoded_by_iconv(std::string_view utf8);
[[nodiscard]] std::string encoded_by_icu(std::u16string_view utf16);
[[nodiscard]] std::string encoded_by_iconv(std::u16string_view utf16);

}  // namespace quorvane::bench
