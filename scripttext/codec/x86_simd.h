#pragma once
// Whether the vector loops for x86 are built, and the attribute that the
// SSE2 loops need on 32-bit x86.

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define QV_X86_SIMD 1
#include <immintrin.h>
#else
#define QV_X86_SIMD 0
#endif

#if QV_X86_SIMD && !defined(__x86_64__)
// A 32-bit x86 processor need not have SSE2, so its loops say so too.
#define QV_SSE2 __attribute__((target("sse2")))
#else
#define QV_SSE2
#endif
