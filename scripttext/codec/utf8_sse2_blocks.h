#pragma once
// The SSE2 block operations and windows, which the SSE4.1 path builds on.

#include <bit>
#include <cstdint>
#include <type_traits>

#include "scripttext/codec/utf8_paths_internal.h"

#if QV_X86_SIMD

namespace scripttext::detail {

// SSE2 is part of every x86-64 processor; a 32-bit one is asked.
namespace sse2 {

// Where a block of sixteen bytes that begins a run of whole characters ends
// (0: the scalar code must look first), and the continuations that the next
// block must begin with. SSE2 has no byte shuffle, so its windows only check
// and copy: validation and decoding to UTF-8.
struct BlockShape {
  unsigned length = 0;
  std::uint32_t carry = 0;
  std::uint32_t continuations = 0;
  std::uint32_t four_byte_leads = 0;
  unsigned widest = 1;  // the longest sequence present, in bytes
};

QV_SSE2 inline std::uint32_t mask_of(__m128i flags) noexcept {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(flags));
}

// The same checks as the AVX2 windows make, on sixteen bytes. As signed
// bytes, continuations are -128..-65, C0 and C1 -64 and -63, leads of two
// bytes up to -33, of three up to -17, of four up to -12.
QV_SSE2 inline BlockShape whole_characters(const unsigned char* in, __m128i bytes,
                                           std::uint32_t carried) noexcept {
  const std::uint32_t high = mask_of(bytes);
  if (high == 0) return {carried == 0 ? 16u : 0u};
  const auto above = [bytes, high](char value)
                         QV_SSE2 { return mask_of(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(value))) & high; };
  const std::uint32_t from_c0 = above(-65);
  const std::uint32_t from_e0 = above(-33);
  const std::uint32_t from_f0 = above(-17);
  const std::uint32_t from_f5 = above(-12);
  const std::uint32_t below_c2 = mask_of(_mm_cmpgt_epi8(_mm_set1_epi8(-62), bytes)) & from_c0;
  const std::uint32_t continuations = high & ~from_c0;
  const std::uint32_t four = from_f0 & ~from_f5;
  const std::uint32_t expected = (from_c0 << 1) | (from_e0 << 2) | (four << 3) | carried;
  if ((below_c2 | from_f5) != 0 || (expected & 0xFFFFu) != continuations) return {};
  if (from_e0 != 0) {
    // Second bytes that no sequence has after E0, ED, F0 or F4 (A0 is -96, 90 is -112).
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1));
    const __m128i below_a0 = _mm_cmpgt_epi8(_mm_set1_epi8(-96), next);
    const __m128i below_90 = _mm_cmpgt_epi8(_mm_set1_epi8(-112), next);
    const auto lead_is = [bytes](int value) QV_SSE2 {
      return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(value)));
    };
    const __m128i wrong = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(lead_is(0xE0), below_a0), _mm_and_si128(lead_is(0xF0), below_90)),
        _mm_or_si128(_mm_andnot_si128(below_a0, lead_is(0xED)), _mm_andnot_si128(below_90, lead_is(0xF4))));
    if (mask_of(wrong) != 0) return {};
  }
  const auto last_start = 31u - static_cast<unsigned>(std::countl_zero((~continuations & 0xFFFFu) | 1u));
  const std::uint32_t cut = (expected >> 16) != 0 ? ~0u : 0u;
  return {16u - (cut & (16u - last_start)), expected >> 16, continuations, four,
          four != 0 ? 4u : (from_e0 != 0 ? 3u : 2u)};
}

QV_SSE2 inline void put_sixteen(const unsigned char* in, char16_t* out) noexcept {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
}
QV_SSE2 inline void put_sixteen(const unsigned char* in, char* out) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
}

// Sixteen ASCII bytes with a CR before each LF that `lone` marks. The bytes
// go out whole, then again from each LF on, one unit further along: two
// breaks cost two overlapping stores each and neither a table nor a branch,
// and nothing lands more than 33 units past `out`. Code has a break every
// 20 bytes or so; a third in sixteen bytes (a closing brace on its own line)
// takes the bytes one at a time.
struct OverlappingStores {
  static constexpr bool kTakesLoneCr = false;
  template <class Unit>
  QV_SSE2 static std::size_t put(const unsigned char* in, unsigned lone, Unit* out) noexcept {
    // Counted without POPCNT, which plain SSE2 processors lack: its library
    // call would spill every vector of the loop around it. The empty asm
    // keeps the compiler from seeing a count of bits in the loop.
    const unsigned rest = lone & (lone - 1);
    if ((rest & (rest - 1)) != 0) {
      std::size_t o = 0;
      for (std::size_t k = 0; k < 16; ++k) {
        out[o] = '\r';
        o += lone >> k & 1u;
        __asm__("" : "+r"(o));
        out[o++] = static_cast<Unit>(in[k]);
      }
      return o;
    }
    put_sixteen(in, out);
    const auto first = static_cast<unsigned>(std::countr_zero(lone | 0x10000u));
    out[first] = '\r';
    put_sixteen(in + first, out + first + 1);
    // The second store starts a byte early so that a missing second LF (16)
    // reads and writes no further than the first one's.
    const auto second = static_cast<unsigned>(std::countr_zero(rest | 0x10000u));
    put_sixteen(in + second - 1, out + second + 1);
    out[second + 1] = '\r';
    return 16 + (lone != 0 ? 1u : 0u) + (rest != 0 ? 1u : 0u);
  }
};

#define QV_KERNEL QV_SSE2
#include "scripttext/codec/utf8_ascii_steps.inc"
#undef QV_KERNEL

QV_SSE2 inline bool is_ascii_step(const unsigned char* in) noexcept {
  const auto part = [in](std::size_t k)
                        QV_SSE2 { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k)); };
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(part(0), part(1)), _mm_or_si128(part(2), part(3)))) == 0;
}

// What a run of ASCII steps took and where it left the output.
template <class Unit>
struct AsciiRun {
  std::size_t taken = 0;
  Unit* out = nullptr;
  std::uint32_t cr_before = 0;
};

// Out of line, so that the block loop around it stays small enough to be
// inlined into the scalar driver; by value, so that the loop's output
// pointer never has its address taken and stays in a register.
template <class Unit>
QV_SSE2 __attribute__((noinline)) AsciiRun<Unit> put_ascii_run(const unsigned char* in, std::size_t room,
                                                               std::uint32_t cr_before, LineState& state,
                                                               Unit* out) noexcept {
  AsciiRun<Unit> run{0, out, cr_before};
  run.taken = put_ascii_steps<OverlappingStores>(in, room, 48, run.cr_before, state, run.out);
  return run;
}

struct Blocks : NoWindows {
  static constexpr std::size_t size = 16;
  static constexpr bool has_windows = true;
  // A block reads up to 32 bytes and writes at most 33 past its output.
  static constexpr std::size_t window_room = 48;

  QV_SSE2 static __m128i load(const void* in) noexcept {
    return _mm_loadu_si128(static_cast<const __m128i*>(in));
  }
  QV_SSE2 static std::size_t first_set(unsigned mask) noexcept {
    return static_cast<std::size_t>(std::countr_zero(mask | (1u << size)));
  }
  // A byte counts as special when its high bit is set or it is CR or LF.
  QV_SSE2 static std::size_t plain_prefix(const unsigned char* in) noexcept {
    const __m128i bytes = load(in);
    const __m128i breaks =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
    return first_set(static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(bytes, breaks))));
  }
  QV_SSE2 static std::size_t ascii_prefix(const unsigned char* in) noexcept {
    return first_set(static_cast<unsigned>(_mm_movemask_epi8(load(in))));
  }
  QV_SSE2 static void widen(const unsigned char* in, char16_t* out) noexcept { put_sixteen(in, out); }
  QV_SSE2 static void copy(const unsigned char* in, char* out) noexcept { put_sixteen(in, out); }
  // Unsigned saturation flags units 0x80..0x7FFF, signed saturation the rest.
  QV_SSE2 static std::size_t narrow_ascii(const char16_t* in, char* out) noexcept {
    const __m128i low = load(in);
    const __m128i high = load(in + 8);
    const __m128i narrowed = _mm_packus_epi16(low, high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), narrowed);
    const __m128i negative = _mm_packs_epi16(low, high);
    return first_set(static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(narrowed, negative))));
  }

  // Blocks of sixteen bytes at a fixed stride, as in the AVX2 windows: each
  // copied, and at each lone break the rest copied again one byte further
  // on; a character cut by the block's end, or a CR whose LF comes next,
  // counts once the next block checks out. Characters of UTF-16 need a
  // shuffle to drop the continuation bytes, so only steps of ASCII go there.
  template <class Unit>
  QV_SSE2 static std::size_t decode_window(const unsigned char* in, std::size_t room, Unit*& out,
                                           LineState& state) noexcept {
    if constexpr (!std::is_same_v<Unit, char>) {
      // The scalar code asks at every character and line break of wider
      // text, whose first block would stop the window at once; with less
      // room than a block takes, the window does nothing either.
      if (room < window_room) return 0;
      const __m128i first = load(in);
      const __m128i wide = _mm_cmpeq_epi8(_mm_max_epu8(first, _mm_set1_epi8(static_cast<char>(0xE0))), first);
      if (mask_of(wide) != 0) return 0;
      const AsciiRun<char16_t> run = decode_short_window(in, room, out, state);
      out = run.out;
      return run.taken;
    } else {
      if (in[0] < 0x80) {
        const AsciiRun<char> run = put_ascii_run(in, room, 0, state, out);
        if (run.taken != 0) {
          out = run.out - run.cr_before;
          return run.taken - run.cr_before;
        }
      }
      std::size_t done = 0;
      char* done_out = out;
      char* o = out;
      std::uint32_t carried = 0;
      std::uint32_t cr_before = 0;
      for (std::size_t block = 0; room - block >= window_room; block += size) {
        const unsigned char* at = in + block;
        const __m128i bytes = load(at);
        const BlockShape shape = whole_characters(at, bytes, carried);
        if (shape.length == 0) break;
        // A step of ASCII ahead ends the window, for the scalar code to open
        // the next one there with the run of steps: a call inside this loop
        // would cost every block of other text its vector registers.
        if (shape.widest == 1 && block != 0 && room - block >= kAsciiStep + window_room &&
            is_ascii_step(at)) {
          break;
        }
        const std::uint32_t cr = mask_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
        const std::uint32_t lf = mask_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
        const std::uint32_t next_lf = (lf >> 1) | (at[size] == '\n' ? 0x8000u : 0u);
        const std::uint32_t lone_cr = cr & ~next_lf;
        std::uint32_t lone = (lf & ~((cr << 1) | cr_before)) | lone_cr;
        if (lone != 0) state.changed = true;
        copy(at, o);
        std::size_t inserted = 0;
        for (; lone != 0; ++inserted, lone &= lone - 1) {
          const auto place = static_cast<unsigned>(std::countr_zero(lone));
          const unsigned rest = (lone_cr >> place & 1u) ? place + 1 : place;
          o[place + inserted] = '\r';
          o[place + inserted + 1] = '\n';
          if (rest < size) copy(at + rest, o + inserted + rest + 1);
        }
        o += size + inserted;
        const std::uint32_t pending_cr = (cr & ~lone_cr) >> 15;
        done = block + shape.length - pending_cr;
        done_out = o - (size - shape.length) - pending_cr;
        carried = shape.carry;
        cr_before = cr >> 15;
      }
      out = done_out;
      return done;
    }
  }

  // Decoding to UTF-16 of text in characters of one and two bytes (code with
  // Russian comments), in blocks as above: each lead's unit is made in a
  // 16-bit lane, and, with no shuffle to drop the continuation lanes, the
  // units kept go out one at a time, each lone LF's CR before it. A wider
  // character or a lone CR ends the window for the scalar code.
  // Out of line and by value, as put_ascii_run is, so that the scalar code
  // keeps its output pointer in a register.
  QV_SSE2 __attribute__((noinline)) static AsciiRun<char16_t> decode_short_window(const unsigned char* in,
                                                                                  std::size_t room,
                                                                                  char16_t* out,
                                                                                  LineState& state) noexcept {
    std::uint32_t cr_before = 0;
    if (in[0] < 0x80) {
      const std::size_t taken =
          put_ascii_steps<OverlappingStores>(in, room, window_room, cr_before, state, out);
      if (taken != 0) return {taken - cr_before, out - cr_before, 0};
    }
    std::size_t done = 0;
    char16_t* done_out = out;
    char16_t* o = out;
    std::uint32_t carried = 0;
    const __m128i zero = _mm_setzero_si128();
    for (std::size_t block = 0; room - block >= window_room; block += size) {
      const unsigned char* at = in + block;
      const __m128i bytes = load(at);
      const BlockShape shape = whole_characters(at, bytes, carried);
      if (shape.length == 0 || shape.widest > 2) break;
      // Steps of ASCII ahead: the next window takes them from its start.
      if (shape.widest == 1 && block != 0 && room - block >= kAsciiStep + window_room && is_ascii_step(at)) {
        break;
      }
      const std::uint32_t cr = mask_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
      const std::uint32_t lf = mask_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
      const std::uint32_t next_lf = (lf >> 1) | (at[size] == '\n' ? 0x8000u : 0u);
      if ((cr & ~next_lf) != 0) break;
      const std::uint32_t lone = lf & ~((cr << 1) | cr_before);
      if (lone != 0) state.changed = true;
      if (shape.widest == 1) {
        o += OverlappingStores::put(at, lone, o);
      } else {
        const __m128i next = load(at + 1);
        const __m128i six_bits = _mm_set1_epi16(0x3F);
        const __m128i five_bits = _mm_set1_epi16(0x1F);
        const __m128i above_bf = _mm_set1_epi16(0xBF);
        alignas(16) char16_t units[16];
        const auto put_units = [&](__m128i first, __m128i second, char16_t* to) QV_SSE2 {
          const __m128i lead = _mm_cmpgt_epi16(first, above_bf);
          const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(first, five_bits), 6),
                                           _mm_and_si128(second, six_bits));
          _mm_store_si128(reinterpret_cast<__m128i*>(to),
                          _mm_or_si128(_mm_and_si128(lead, two), _mm_andnot_si128(lead, first)));
        };
        put_units(_mm_unpacklo_epi8(bytes, zero), _mm_unpacklo_epi8(next, zero), units);
        put_units(_mm_unpackhi_epi8(bytes, zero), _mm_unpackhi_epi8(next, zero), units + 8);
        const std::uint32_t keep = ~shape.continuations;
        std::size_t written = 0;
        for (unsigned k = 0; k < size; ++k) {
          o[written] = u'\r';
          written += lone >> k & 1u;
          o[written] = units[k];
          written += keep >> k & 1u;
          // Keeps the compiler from counting the bits with a call to the
          // library, which processors without POPCNT would need.
          __asm__("" : "+r"(written));
        }
        o += written;
      }
      const std::uint32_t pending_cr = cr >> 15;
      done = block + shape.length - pending_cr;
      done_out = o - (size - shape.length) - pending_cr;
      carried = shape.carry;
      cr_before = pending_cr;
    }
    return {done, done_out, 0};
  }

  QV_SSE2 static std::size_t validate_window(const unsigned char* in, std::size_t room) noexcept {
    std::size_t checked = 0;
    std::uint32_t carried = 0;
    for (std::size_t block = 0; room - block > size; block += size) {
      const BlockShape shape = whole_characters(in + block, load(in + block), carried);
      if (shape.length == 0) break;
      checked = block + shape.length;
      carried = shape.carry;
    }
    return checked;
  }
};

}  // namespace sse2

}  // namespace scripttext::detail

#endif  // QV_X86_SIMD
