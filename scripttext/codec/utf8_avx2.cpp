// AVX2: windows of 32 bytes for every operation.

#include "scripttext/codec/utf8_avx2_blocks.h"

#if QV_X86_SIMD

namespace scripttext::detail {
namespace avx2 {

#define QV_KERNEL QV_AVX2
#include "scripttext/codec/utf8_kernels.inc"
#undef QV_KERNEL

}  // namespace avx2

constinit const Kernels avx2_kernels{CodecPath::avx2, avx2::normalize_to_utf16, avx2::normalize_to_utf8,
                                     avx2::validate, avx2::encode};

}  // namespace scripttext::detail

#endif  // QV_X86_SIMD
