#pragma once
// Each instruction set's loops sit in a file of their own, compiled with that
// set's target attributes; the dispatch in utf8.cpp picks one table of them.
// Not part of the core's public API.

#include <cstddef>

#include "scripttext/codec/utf8_internal.h"
#include "scripttext/codec/x86_simd.h"

namespace scripttext::detail {

struct Kernels {
  CodecPath path;
  StepResult (*to_utf16)(const unsigned char*, std::size_t, char16_t*, LineState&, bool) noexcept;
  StepResult (*to_utf8)(const unsigned char*, std::size_t, char*, LineState&, bool) noexcept;
  ConversionResult (*validate)(const unsigned char*, std::size_t) noexcept;
  std::size_t (*encode)(const char16_t*, std::size_t, char*) noexcept;
};

extern const Kernels portable_kernels;
#if QV_X86_SIMD
extern const Kernels sse2_kernels;
extern const Kernels sse41_kernels;
extern const Kernels avx2_kernels;
extern const Kernels avx512_kernels;
#endif

// Block operations for instruction sets without the window loops.
struct NoWindows {
  static constexpr bool has_windows = false;
  template <class Unit>
  static std::size_t decode_window(const unsigned char*, std::size_t, Unit*&, LineState&) noexcept {
    return 0;
  }
  static std::size_t validate_window(const unsigned char*, std::size_t) noexcept { return 0; }
  static std::size_t encode_window(const char16_t*, std::size_t, char*&) noexcept { return 0; }
};

}  // namespace scripttext::detail
