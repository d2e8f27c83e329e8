#pragma once
// The codec's inner loops, shared by the whole-buffer functions and the stream
// normaliser. Not part of the core's public API.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scripttext/codec/utf8.h"

namespace scripttext::detail {

// Line-break state carried from one piece of a stream to the next.
struct LineState {
  bool after_cr = false;  // the piece before ended in a CR, already written as CR LF
  bool changed = false;   // a lone CR or LF was seen
};

// fault == none: `consumed` input bytes gave `written` output units; a piece
// that ends inside a sequence stops before it unless `at_end` is set.
// Otherwise `consumed` is the offset of the faulty sequence.
struct [[nodiscard]] StepResult {
  Utf8Fault fault = Utf8Fault::none;
  std::size_t consumed = 0;
  std::size_t written = 0;
};

[[nodiscard]] StepResult normalize_to_utf8(std::string_view in, char* out, LineState& state,
                                           bool at_end) noexcept;

// How many bytes a sequence that starts with `lead` takes (1 for anything
// that is not a multi-byte lead).
constexpr std::size_t sequence_length(unsigned char lead) noexcept {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The instruction sets the codec has loops for. The best one the processor
// runs is chosen at start; tests and benchmarks may pick another.
enum class CodecPath { portable, sse2, sse41, avx2, avx512 };
inline constexpr CodecPath all_codec_paths[] = {CodecPath::portable, CodecPath::sse2, CodecPath::sse41,
                                                CodecPath::avx2, CodecPath::avx512};

// The processor features that the vector loops ask for at run time.
enum class CpuFeature : std::uint8_t {
  sse2,
  ssse3,
  sse41,
  avx2,
  bmi1,
  bmi2,
  popcnt,
  avx512f,
  avx512bw,
  avx512vl,
  avx512vbmi,
  avx512vbmi2,
};
[[nodiscard]] bool processor_has(CpuFeature feature) noexcept;

[[nodiscard]] bool codec_path_available(CodecPath path) noexcept;
// Not thread-safe against conversions running at the same time.
void use_codec_path(CodecPath path) noexcept;
[[nodiscard]] CodecPath active_codec_path() noexcept;
[[nodiscard]] std::string_view to_string(CodecPath path) noexcept;

}  // namespace scripttext::detail
