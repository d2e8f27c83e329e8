// SSE2: validation and decoding to UTF-8 in blocks of sixteen bytes, and
// ASCII and two-byte text to UTF-16; with no byte shuffle to pack lanes,
// wider text to UTF-16 is the scalar code's.

#include "scripttext/codec/utf8_sse2_blocks.h"

#if QV_X86_SIMD

namespace scripttext::detail {
namespace sse2 {

#define QV_KERNEL QV_SSE2
#include "scripttext/codec/utf8_kernels.inc"
#undef QV_KERNEL

}  // namespace sse2

constinit const Kernels sse2_kernels{CodecPath::sse2, sse2::normalize_to_utf16, sse2::normalize_to_utf8,
                                     sse2::validate, sse2::encode};

}  // namespace scripttext::detail

#endif  // QV_X86_SIMD
