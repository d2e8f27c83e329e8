#include "scripttext/codec/utf8.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <span>
#include <type_traits>

#include "scripttext/codec/utf8_internal.h"

// The vector loops run on x86 processors of 64 and of 32 bits alike: each
// loop carries its instruction set as a target attribute, and the processor
// is asked at run time which ones it has.
#include "scripttext/codec/x86_simd.h"

namespace scripttext {
namespace detail {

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

// Standard C++ only: eight bytes at a time in a 64-bit word.
namespace portable {

struct Blocks : NoWindows {
  static constexpr std::size_t size = 8;
  static constexpr std::uint64_t low_bits = 0x0101010101010101u;
  static constexpr std::uint64_t high_bits = 0x8080808080808080u;

  static std::uint64_t load(const unsigned char* in) noexcept {
    std::uint64_t word;
    std::memcpy(&word, in, sizeof word);
    return word;
  }
  // Sets the high bit of each zero byte. Bits above the first zero byte may be
  // wrong, so only the lowest one is trusted.
  static std::uint64_t zero_bytes(std::uint64_t word) noexcept {
    return (word - low_bits) & ~word & high_bits;
  }

  static std::size_t first_flagged(std::uint64_t flags, const unsigned char* in,
                                   bool (*is_flagged)(unsigned char)) {
    if (flags == 0) return size;
    if constexpr (std::endian::native == std::endian::little) {
      return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
    } else {
      std::size_t k = 0;
      while (!is_flagged(in[k])) ++k;
      return k;
    }
  }
  static std::size_t plain_prefix(const unsigned char* in) noexcept {
    const std::uint64_t word = load(in);
    const std::uint64_t flags =
        (word & high_bits) | zero_bytes(word ^ (low_bits * '\r')) | zero_bytes(word ^ (low_bits * '\n'));
    return first_flagged(flags, in,
                         [](unsigned char byte) { return byte >= 0x80 || byte == '\r' || byte == '\n'; });
  }
  static std::size_t ascii_prefix(const unsigned char* in) noexcept {
    return first_flagged(load(in) & high_bits, in, [](unsigned char byte) { return byte >= 0x80; });
  }
  static void widen(const unsigned char* in, char16_t* out) noexcept {
    for (std::size_t k = 0; k < size; ++k) out[k] = in[k];
  }
  static void copy(const unsigned char* in, char* out) noexcept { std::memcpy(out, in, size); }
  static std::size_t narrow_ascii(const char16_t* in, char* out) noexcept {
    for (std::size_t k = 0; k < size; ++k) {
      if (in[k] >= 0x80) return k;
      out[k] = static_cast<char>(in[k]);
    }
    return size;
  }
};

#define QV_KERNEL
#include "scripttext/codec/utf8_kernels.inc"
#undef QV_KERNEL

}  // namespace portable

#if QV_X86_SIMD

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
  QV_SSE2 static void widen(const unsigned char* in, char16_t* out) noexcept {
    const __m128i bytes = load(in);
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
  }
  QV_SSE2 static void copy(const unsigned char* in, char* out) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), load(in));
  }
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
  // counts once the next block checks out. UTF-16 needs a shuffle to drop
  // the continuation bytes, so it is left to the scalar code.
  template <class Unit>
  QV_SSE2 static std::size_t decode_window(const unsigned char* in, std::size_t room, Unit*& out,
                                           LineState& state) noexcept {
    if constexpr (!std::is_same_v<Unit, char>) {
      return 0;
    } else {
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

#define QV_KERNEL QV_SSE2
#include "scripttext/codec/utf8_kernels.inc"
#undef QV_KERNEL

}  // namespace sse2

// The shuffles of the loops with a byte shuffle, shared by their instruction sets.
using ShuffleTable = std::array<std::array<std::uint8_t, 16>, 256>;

// For each mask of eight 16-bit lanes: the shuffle that packs the lanes whose
// bit is set to the front.
constexpr ShuffleTable make_compress_table() {
  ShuffleTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned to = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if ((mask >> lane & 1u) == 0) continue;
      table[mask][to++] = static_cast<std::uint8_t>(2 * lane);
      table[mask][to++] = static_cast<std::uint8_t>(2 * lane + 1);
    }
    while (to < 16) table[mask][to++] = 0x80;
  }
  return table;
}

// For each mask of eight 16-bit lanes: the shuffle that keeps the low byte of
// every lane, and the high byte too where the mask bit is set.
constexpr ShuffleTable make_expand_table() {
  ShuffleTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned to = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      table[mask][to++] = static_cast<std::uint8_t>(2 * lane);
      if (mask >> lane & 1u) table[mask][to++] = static_cast<std::uint8_t>(2 * lane + 1);
    }
    while (to < 16) table[mask][to++] = 0x80;
  }
  return table;
}

// For each mask of eight bytes: the shuffle that writes each byte once, or
// twice where the mask bit is set (a lone CR or LF), zeroing both copies; and
// the CR LF that fills them.
constexpr ShuffleTable make_break_shuffle_table(bool fill) {
  ShuffleTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned to = 0;
    for (unsigned byte = 0; byte < 8; ++byte) {
      if (mask >> byte & 1u) {
        table[mask][to++] = fill ? '\r' : 0x80;
        table[mask][to++] = fill ? '\n' : 0x80;
      } else {
        table[mask][to++] = fill ? 0 : static_cast<std::uint8_t>(byte);
      }
    }
    while (to < 16) table[mask][to++] = fill ? 0 : 0x80;
  }
  return table;
}

alignas(16) constexpr ShuffleTable compress_table = make_compress_table();
alignas(16) constexpr ShuffleTable break_shuffle_table = make_break_shuffle_table(false);
alignas(16) constexpr ShuffleTable break_fill_table = make_break_shuffle_table(true);
alignas(16) constexpr ShuffleTable expand_table = make_expand_table();

// For four 32-bit lanes that each hold a character's UTF-8 bytes from the
// low end: the shuffle that packs the bytes in use to the front. The index
// has a bit for each lane of two bytes or more, and four bits above those
// for each lane of three.
constexpr ShuffleTable make_pack_table() {
  ShuffleTable table{};
  for (unsigned index = 0; index < 256; ++index) {
    unsigned to = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
      const unsigned length = 1 + (index >> lane & 1u) + (index >> (lane + 4) & 1u);
      for (unsigned byte = 0; byte < length; ++byte)
        table[index][to++] = static_cast<std::uint8_t>(4 * lane + byte);
    }
    while (to < 16) table[index][to++] = 0x80;
  }
  return table;
}
alignas(16) constexpr ShuffleTable pack_table = make_pack_table();

// SSSE3 and SSE4.1: the SSE2 windows, and decoding to UTF-16 and encoding
// with a byte shuffle.
namespace sse41 {

// Every processor with SSE4.2 has POPCNT, as x86-64's second level
// demands; one with SSE4.1 alone (Penryn) takes the SSE2 path.
#define QV_KERNEL __attribute__((target("sse2,ssse3,sse4.1,popcnt")))

#include "scripttext/codec/utf8_shuffle_windows.inc"

QV_KERNEL inline __m128i byte_lanes(const unsigned char* in) noexcept {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)));
}

// The units of eight bytes in 16-bit lanes, as the AVX2 windows make them:
// at a lead its character's unit (a four-byte sequence's high surrogate), at
// the first continuation of a four-byte sequence (its bit set in
// `low_surrogates`) the low surrogate; other continuation lanes are dropped.
QV_KERNEL inline __m128i eight_units(const unsigned char* in, unsigned low_surrogates,
                                     unsigned widest) noexcept {
  const __m128i first = byte_lanes(in);
  if (widest == 1) return first;
  const __m128i second = byte_lanes(in + 1);
  const __m128i six_bits = _mm_set1_epi16(0x3F);
  const __m128i tail1 = _mm_and_si128(second, six_bits);
  const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(first, _mm_set1_epi16(0x1F)), 6), tail1);
  __m128i units = _mm_blendv_epi8(first, two, _mm_cmpgt_epi16(first, _mm_set1_epi16(0xBF)));
  if (widest < 3) return units;
  const __m128i third = byte_lanes(in + 2);
  const __m128i tail2 = _mm_and_si128(third, six_bits);
  const __m128i three =
      _mm_or_si128(_mm_slli_epi16(first, 12), _mm_or_si128(_mm_slli_epi16(tail1, 6), tail2));
  units = _mm_blendv_epi8(units, three, _mm_cmpgt_epi16(first, _mm_set1_epi16(0xDF)));
  if (widest < 4) return units;
  const __m128i plane = _mm_or_si128(
      _mm_slli_epi16(_mm_and_si128(first, _mm_set1_epi16(7)), 8),
      _mm_or_si128(_mm_slli_epi16(tail1, 2), _mm_and_si128(_mm_srli_epi16(third, 4), _mm_set1_epi16(3))));
  const __m128i high = _mm_add_epi16(plane, _mm_set1_epi16(static_cast<short>(0xD7C0)));
  units = _mm_blendv_epi8(units, high, _mm_cmpgt_epi16(first, _mm_set1_epi16(0xEF)));
  const __m128i low =
      _mm_or_si128(_mm_set1_epi16(static_cast<short>(0xDC00)),
                   _mm_or_si128(_mm_slli_epi16(_mm_and_si128(second, _mm_set1_epi16(0x0F)), 6), tail2));
  const __m128i bits = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
  const __m128i low_lanes =
      _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(static_cast<short>(low_surrogates)), bits), bits);
  return _mm_blendv_epi8(units, low, low_lanes);
}

// Eight lanes packed by `keep`, with CR LF for each lone break (`lone`); the
// first break goes in without a branch, as in the AVX2 windows.
QV_KERNEL inline std::size_t put_eight_with_breaks(__m128i units, unsigned keep, unsigned lone,
                                                   char16_t* out) noexcept {
  const auto at = static_cast<unsigned>(std::countr_zero(lone | 0x100u));
  std::size_t written = put_eight(units, keep & ((1u << at) - 1), out);
  out[written] = u'\r';
  out[written + 1] = u'\n';
  written += 2 * (at >> 3 ^ 1u);
  keep &= ~((2u << at) - 1);
  for (lone &= lone - 1; lone != 0; lone &= lone - 1) {
    const auto next = static_cast<unsigned>(std::countr_zero(lone));
    written += put_eight(units, keep & ((1u << next) - 1), out + written);
    out[written] = u'\r';
    out[written + 1] = u'\n';
    written += 2;
    keep &= ~((2u << next) - 1);
  }
  return written + put_eight(units, keep, out + written);
}

struct Blocks : sse2::Blocks {
  // Decoding to UTF-16 in blocks of sixteen bytes at a fixed stride, as the
  // AVX2 windows do; to UTF-8 as SSE2 does.
  template <class Unit>
  QV_KERNEL static std::size_t decode_window(const unsigned char* in, std::size_t room, Unit*& out,
                                             LineState& state) noexcept {
    if constexpr (!std::is_same_v<Unit, char16_t>) {
      return sse2::Blocks::decode_window(in, room, out, state);
    } else {
      std::size_t done = 0;
      char16_t* done_out = out;
      char16_t* o = out;
      std::uint32_t carried = 0;
      std::uint32_t low_carried = 0;
      std::uint32_t cr_before = 0;
      for (std::size_t block = 0; room - block >= window_room; block += size) {
        const unsigned char* at = in + block;
        const __m128i bytes = load(at);
        const sse2::BlockShape shape = sse2::whole_characters(at, bytes, carried);
        if (shape.length == 0) break;
        const std::uint32_t cr = sse2::mask_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
        const std::uint32_t lf = sse2::mask_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
        const std::uint32_t next_lf = (lf >> 1) | (at[size] == '\n' ? 0x8000u : 0u);
        const std::uint32_t lone_cr = cr & ~next_lf;
        const std::uint32_t lone = (lf & ~((cr << 1) | cr_before)) | lone_cr;
        if (lone != 0) state.changed = true;
        const std::uint32_t low = ((shape.four_byte_leads << 1) | low_carried) & 0xFFFFu;
        const std::uint32_t keep = (~shape.continuations | low) & 0xFFFFu;
        const unsigned widest = low_carried != 0 ? 4u : shape.widest;
        const __m128i first = eight_units(at, low & 0xFFu, widest);
        const __m128i second = eight_units(at + 8, low >> 8, widest);
        if (widest == 1) {
          const std::size_t half = put_ascii_eight(at, lone & 0xFFu, o);
          o += half + put_ascii_eight(at + 8, lone >> 8, o + half);
        } else if (lone == 0) {
          const std::size_t half = put_eight(first, keep & 0xFFu, o);
          o += half + put_eight(second, keep >> 8, o + half);
        } else {
          const std::size_t half = put_eight_with_breaks(first, keep & 0xFFu, lone & 0xFFu, o);
          o += half + put_eight_with_breaks(second, keep >> 8, lone >> 8, o + half);
        }
        const std::uint32_t pending_cr = (cr & ~lone_cr) >> 15;
        const unsigned cut =
            shape.length == size ? 0u : static_cast<unsigned>(std::popcount(keep >> shape.length));
        done = block + shape.length - pending_cr;
        done_out = o - cut - pending_cr;
        carried = shape.carry;
        low_carried = shape.four_byte_leads >> 15;
        cr_before = cr >> 15;
      }
      out = done_out;
      return done;
    }
  }

  QV_KERNEL static std::size_t encode_window(const char16_t* in, std::size_t room, char*& out) noexcept {
    return encode_wide_run(in, room, out);
  }
};

#include "scripttext/codec/utf8_kernels.inc"
#undef QV_KERNEL

}  // namespace sse41

namespace avx2 {

// Every processor with AVX2 also has BMI1, BMI2 and POPCNT; the dispatch checks anyway.
#define QV_KERNEL __attribute__((target("avx2,bmi,bmi2,popcnt")))

#include "scripttext/codec/utf8_shuffle_windows.inc"

QV_KERNEL inline std::uint32_t byte_mask(__m256i flags) noexcept {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(flags));
}

// Hides a value from the optimiser, so that a constant made once is kept in
// a register (or on the stack) and not built again at each use, which costs
// three instructions each time.
QV_KERNEL inline __m256i opaque(__m256i value) noexcept {
  __asm__("" : "+x"(value));
  return value;
}
QV_KERNEL inline __m256i bytes_like(int value) noexcept {
  return opaque(_mm256_set1_epi8(static_cast<char>(value)));
}
QV_KERNEL inline __m256i lanes_like(int value) noexcept {
  return opaque(_mm256_set1_epi16(static_cast<short>(value)));
}

// The constants of the decoding and validating windows, made once for a run
// of windows. The byte comparisons are signed.
struct WindowConstants {
  __m256i above_bf, above_df, above_ef, above_f4, c2;
  __m256i a0, x90, e0, ed, f0, f4;
  __m256i cr, lf;
  __m256i six_bits, five_bits, four_bits, three_bits, two_bits;
  __m256i lane_bf, lane_df, lane_ef, high_base, low_base, lane_bits;
};
QV_KERNEL inline WindowConstants window_constants() noexcept {
  return {bytes_like(0xBF),
          bytes_like(0xDF),
          bytes_like(0xEF),
          bytes_like(0xF4),
          bytes_like(0xC2),
          bytes_like(0xA0),
          bytes_like(0x90),
          bytes_like(0xE0),
          bytes_like(0xED),
          bytes_like(0xF0),
          bytes_like(0xF4),
          bytes_like('\r'),
          bytes_like('\n'),
          lanes_like(0x3F),
          lanes_like(0x1F),
          lanes_like(0x0F),
          lanes_like(7),
          lanes_like(3),
          lanes_like(0xBF),
          lanes_like(0xDF),
          lanes_like(0xEF),
          lanes_like(0xD7C0),
          lanes_like(0xDC00),
          opaque(_mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384,
                                   static_cast<short>(0x8000)))};
}

// What a window of 32 bytes holds, once it is known to begin a run of whole,
// well-formed characters.
struct WindowShape {
  unsigned length = 0;               // bytes of whole characters; 0: the scalar code must look first
  std::uint32_t continuations = 0;   // a bit for each continuation byte
  std::uint32_t low_surrogates = 0;  // the first continuation of each four-byte sequence
  std::uint32_t carry = 0;           // continuations that the next window must begin with
  std::uint32_t low_carry = 0;       // 1 when the next window's first lane holds a low surrogate
  unsigned widest = 1;               // the longest sequence present, in bytes
};

// Second bytes that no well-formed sequence has after E0, ED, F0 or F4. As
// signed bytes, A0 is -96 and 90 is -112; only continuation bytes get here.
QV_KERNEL inline bool has_bad_second_byte(__m256i bytes, __m256i next, const WindowConstants& k) noexcept {
  const __m256i below_a0 = _mm256_cmpgt_epi8(k.a0, next);
  const __m256i below_90 = _mm256_cmpgt_epi8(k.x90, next);
  const __m256i overlong = _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(bytes, k.e0), below_a0),
                                           _mm256_and_si256(_mm256_cmpeq_epi8(bytes, k.f0), below_90));
  const __m256i out_of_range = _mm256_or_si256(_mm256_andnot_si256(below_a0, _mm256_cmpeq_epi8(bytes, k.ed)),
                                               _mm256_andnot_si256(below_90, _mm256_cmpeq_epi8(bytes, k.f4)));
  const __m256i wrong = _mm256_or_si256(overlong, out_of_range);
  return _mm256_testz_si256(wrong, wrong) == 0;
}

// Checks 32 bytes at once: each continuation byte must be one that a lead
// before it expects, and each lead's continuations must be there. A sequence
// that the window's end cuts waits for the next window. Anything in doubt (a
// fault, or bytes that are never valid) gives length 0, and the scalar code
// finds and places the fault. As signed bytes, continuations are -128..-65,
// C0 and C1 are -64 and -63, leads of two bytes up to -33, of three up to
// -17, of four up to -12, and F5..FF the rest.
QV_KERNEL inline WindowShape whole_characters(const unsigned char* in, __m256i bytes, std::uint32_t carried,
                                              const WindowConstants& k) noexcept {
  WindowShape shape;
  const std::uint32_t high = byte_mask(bytes);
  if (high == 0) {
    shape.length = carried == 0 ? 32 : 0;
    return shape;
  }
  const auto above = [bytes, high](__m256i threshold)
                         QV_KERNEL { return byte_mask(_mm256_cmpgt_epi8(bytes, threshold)) & high; };
  const std::uint32_t from_c0 = above(k.above_bf);
  const std::uint32_t from_e0 = above(k.above_df);
  const std::uint32_t from_f0 = above(k.above_ef);
  const std::uint32_t from_f5 = above(k.above_f4);
  const std::uint32_t below_c2 = byte_mask(_mm256_cmpgt_epi8(k.c2, bytes)) & from_c0;
  const std::uint32_t continuations = high & ~from_c0;
  const std::uint32_t four = from_f0 & ~from_f5;
  const std::uint64_t expected =
      (std::uint64_t{from_c0} << 1) | (std::uint64_t{from_e0} << 2) | (std::uint64_t{four} << 3) | carried;
  if ((below_c2 | from_f5) != 0 || static_cast<std::uint32_t>(expected) != continuations) return shape;
  if (from_e0 != 0 &&
      has_bad_second_byte(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1)), k)) {
    return shape;
  }
  // Past the window, only the last sequence's continuations can be expected;
  // a text's mix of lengths makes a branch on it unpredictable.
  const auto last_start = 31u - static_cast<unsigned>(std::countl_zero(~continuations | 1u));
  const std::uint32_t cut = (expected >> 32) != 0 ? ~0u : 0u;
  shape.length = 32u - (cut & (32u - last_start));
  shape.carry = static_cast<std::uint32_t>(expected >> 32);
  shape.continuations = continuations;
  shape.low_surrogates = four << 1;
  shape.low_carry = four >> 31;
  shape.widest = four != 0 ? 4 : (from_e0 != 0 ? 3 : 2);
  return shape;
}

QV_KERNEL inline __m256i byte_lanes(const unsigned char* in) noexcept {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
}

// All ones in each of sixteen 16-bit lanes whose bit in `mask` is set.
QV_KERNEL inline __m256i lanes_of_mask(unsigned mask, const WindowConstants& k) noexcept {
  return _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_set1_epi16(static_cast<short>(mask)), k.lane_bits),
                            k.lane_bits);
}

// One 16-bit lane for each of sixteen bytes: at a lead, the unit of its
// character (a four-byte sequence's high surrogate), at the first
// continuation of a four-byte sequence its low surrogate; other continuation
// lanes hold anything and are dropped later. Only the sequence lengths that
// occur (`widest`) are worked out.
QV_KERNEL inline __m256i window_units(const unsigned char* in, unsigned low_surrogates, unsigned widest,
                                      const WindowConstants& k) noexcept {
  const __m256i first = byte_lanes(in);
  const __m256i second = byte_lanes(in + 1);
  const __m256i tail1 = _mm256_and_si256(second, k.six_bits);
  const __m256i two = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(first, k.five_bits), 6), tail1);
  __m256i units = _mm256_blendv_epi8(first, two, _mm256_cmpgt_epi16(first, k.lane_bf));
  if (widest < 3) return units;
  const __m256i third = byte_lanes(in + 2);
  const __m256i tail2 = _mm256_and_si256(third, k.six_bits);
  // The shift by 12 drops the lead's marker bits out of the lane.
  const __m256i three =
      _mm256_or_si256(_mm256_slli_epi16(first, 12), _mm256_or_si256(_mm256_slli_epi16(tail1, 6), tail2));
  units = _mm256_blendv_epi8(units, three, _mm256_cmpgt_epi16(first, k.lane_df));
  if (widest < 4) return units;
  // The high surrogate is 0xD800 + (code point - 0x10000) / 0x400, that is 0xD7C0 + code point / 0x400.
  const __m256i plane =
      _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(first, k.three_bits), 8),
                      _mm256_or_si256(_mm256_slli_epi16(tail1, 2),
                                      _mm256_and_si256(_mm256_srli_epi16(third, 4), k.two_bits)));
  const __m256i high = _mm256_add_epi16(plane, k.high_base);
  units = _mm256_blendv_epi8(units, high, _mm256_cmpgt_epi16(first, k.lane_ef));
  // Seen from the first continuation, the low ten bits sit in the next two bytes.
  const __m256i low = _mm256_or_si256(
      k.low_base, _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(second, k.four_bits), 6), tail2));
  return _mm256_blendv_epi8(units, low, lanes_of_mask(low_surrogates, k));
}

// The window's 32 bytes at `in` as units, minus the lanes that `keep` drops,
// and CR LF for each lone break. Each group of eight lanes is packed once;
// a break splits its group, and the lanes after it are packed again.
QV_KERNEL inline std::size_t put_window(const unsigned char* in, std::uint32_t keep, std::uint32_t lone,
                                        const WindowShape& shape, const WindowConstants& k,
                                        char16_t* out) noexcept {
  const __m256i low = window_units(in, shape.low_surrogates & 0xFFFFu, shape.widest, k);
  const __m256i high = window_units(in + 16, shape.low_surrogates >> 16, shape.widest, k);
  const __m128i groups[4] = {_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1),
                             _mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1)};
  if (lone == 0) {
    const auto first = static_cast<std::size_t>(std::popcount(keep & 0xFFu));
    const auto second = static_cast<std::size_t>(std::popcount(keep & 0xFFFFu));
    const auto third = static_cast<std::size_t>(std::popcount(keep & 0xFFFFFFu));
    put_eight(groups[0], keep & 0xFFu, out);
    put_eight(groups[1], (keep >> 8) & 0xFFu, out + first);
    put_eight(groups[2], (keep >> 16) & 0xFFu, out + second);
    put_eight(groups[3], keep >> 24, out + third);
    return static_cast<std::size_t>(std::popcount(keep));
  }
  // Most groups hold at most one break, so the first goes in without a
  // branch: with none, `at` is 8 and the CR LF stored is overwritten.
  std::size_t written = 0;
  for (unsigned group = 0; group < 4; ++group) {
    unsigned kept = (keep >> (8 * group)) & 0xFFu;
    unsigned breaks = (lone >> (8 * group)) & 0xFFu;
    const auto at = static_cast<unsigned>(std::countr_zero(breaks | 0x100u));
    written += put_eight(groups[group], kept & ((1u << at) - 1), out + written);
    out[written] = u'\r';
    out[written + 1] = u'\n';
    written += 2 * (at >> 3 ^ 1u);
    kept &= ~((2u << at) - 1);
    for (breaks &= breaks - 1; breaks != 0; breaks &= breaks - 1) {
      const auto next = static_cast<unsigned>(std::countr_zero(breaks));
      written += put_eight(groups[group], kept & ((1u << next) - 1), out + written);
      out[written] = u'\r';
      out[written + 1] = u'\n';
      written += 2;
      kept &= ~((2u << next) - 1);
    }
    written += put_eight(groups[group], kept, out + written);
  }
  return written;
}

struct Blocks {
  static constexpr std::size_t size = 32;
  static constexpr bool has_windows = true;
  // A window reads up to 66 bytes; the room beyond covers what it writes.
  static constexpr std::size_t window_room = 96;

  QV_KERNEL static __m256i load(const void* in) noexcept {
    return _mm256_loadu_si256(static_cast<const __m256i*>(in));
  }
  QV_KERNEL static std::size_t first_set(unsigned mask) noexcept {
    return mask == 0 ? size : static_cast<std::size_t>(std::countr_zero(mask));
  }
  QV_KERNEL static std::size_t plain_prefix(const unsigned char* in) noexcept {
    const __m256i bytes = load(in);
    const __m256i breaks = _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\r')),
                                           _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n')));
    return first_set(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(bytes, breaks))));
  }
  QV_KERNEL static std::size_t ascii_prefix(const unsigned char* in) noexcept {
    return first_set(static_cast<unsigned>(_mm256_movemask_epi8(load(in))));
  }
  QV_KERNEL static void widen(const unsigned char* in, char16_t* out) noexcept {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu8_epi16(low));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_cvtepu8_epi16(high));
  }
  QV_KERNEL static void copy(const unsigned char* in, char* out) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), load(in));
  }
  // The packs work within 128-bit lanes; the permute puts the quarters back in order.
  QV_KERNEL static std::size_t narrow_ascii(const char16_t* in, char* out) noexcept {
    const __m256i low = load(in);
    const __m256i high = load(in + 16);
    const __m256i narrowed = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), narrowed);
    const __m256i negative = _mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xD8);
    return first_set(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(narrowed, negative))));
  }

  // Eight ASCII bytes with each lone break (its mask bit set) made CR LF.
  QV_KERNEL static void put_sixteen(__m128i bytes, char16_t* out) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu8_epi16(bytes));
  }
  QV_KERNEL static void put_sixteen(__m128i bytes, char* out) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  }
  QV_KERNEL static void put_ascii_window(const unsigned char* in, char16_t* out) noexcept { widen(in, out); }
  QV_KERNEL static void put_ascii_window(const unsigned char* in, char* out) noexcept { copy(in, out); }

  // A block's CRs, and which of its CRs and LFs are lone. `cr_before` is 1
  // when the byte before the block is a CR.
  struct Breaks {
    std::uint32_t cr = 0;
    std::uint32_t lone_cr = 0;
    std::uint32_t lone = 0;
  };
  QV_KERNEL static Breaks breaks_of(const unsigned char* in, __m256i bytes, std::uint32_t cr_before,
                                    const WindowConstants& k) noexcept {
    const std::uint32_t cr = byte_mask(_mm256_cmpeq_epi8(bytes, k.cr));
    const std::uint32_t lf = byte_mask(_mm256_cmpeq_epi8(bytes, k.lf));
    const std::uint32_t next_lf = (lf >> 1) | (in[size] == '\n' ? std::uint32_t{1} << 31 : 0u);
    const std::uint32_t lone_cr = cr & ~next_lf;
    return {cr, lone_cr, (lf & ~((cr << 1) | cr_before)) | lone_cr};
  }

  // Thirty-two ASCII bytes, in groups of eight that grow by one unit for
  // each lone CR or LF: no branch on where the breaks fall.
  template <class Unit>
  QV_KERNEL static std::size_t put_ascii_block(const unsigned char* in, std::uint32_t lone,
                                               Unit* out) noexcept {
    if (lone == 0) {
      put_ascii_window(in, out);
      return size;
    }
    std::size_t written = 0;
    for (unsigned group = 0; group < 4; ++group) {
      const unsigned group_lone = (lone >> (8 * group)) & 0xFFu;
      put_sixteen(eight_with_breaks(in + std::size_t{8} * group, group_lone), out + written);
      written += 8 + static_cast<std::size_t>(std::popcount(group_lone));
    }
    return written;
  }

  QV_KERNEL static std::size_t put_mixed_block(const unsigned char* in, const WindowShape& shape,
                                               std::uint32_t keep, const Breaks& breaks,
                                               const WindowConstants& k, char16_t* out) noexcept {
    return put_window(in, keep, breaks.lone, shape, k, out);
  }

  // Thirty-two bytes copied, and at each lone break the rest of the block
  // copied again one byte further on, from the input, so that no load waits
  // on the stores just made. A block rarely has more than one break, so this
  // beats a table shuffle of each group of eight.
  QV_KERNEL static std::size_t put_mixed_block(const unsigned char* in, const WindowShape&, std::uint32_t,
                                               const Breaks& breaks, const WindowConstants&,
                                               char* out) noexcept {
    copy(in, out);
    std::size_t inserted = 0;
    for (std::uint32_t lone = breaks.lone; lone != 0; ++inserted, lone &= lone - 1) {
      const auto at = static_cast<unsigned>(std::countr_zero(lone));
      const unsigned rest = (breaks.lone_cr >> at & 1u) ? at + 1 : at;
      out[at + inserted] = '\r';
      out[at + inserted + 1] = '\n';
      if (rest < size) copy(in + rest, out + inserted + rest + 1);
    }
    return size + inserted;
  }

#include "scripttext/codec/utf8_block_loop.inc"

  template <class Unit>
  QV_KERNEL static std::size_t decode_window(const unsigned char* in, std::size_t room, Unit*& out,
                                             LineState& state) noexcept {
    return decode_blocks(in, room, out, state);
  }

  // Blocks of 32 bytes one after another, each checked with the
  // continuations that the block before expects, so that where the next
  // block starts never waits on the check. A block reads one byte past its
  // 32 for the second-byte rules. Returns the bytes that hold whole,
  // well-formed characters.
  QV_KERNEL static std::size_t validate_window(const unsigned char* in, std::size_t room) noexcept {
    std::size_t checked = 0;
    std::uint32_t carried = 0;
    const WindowConstants k = window_constants();
    for (std::size_t block = 0; room - block > size; block += size) {
      const WindowShape shape = whole_characters(in + block, load(in + block), carried, k);
      if (shape.length == 0) break;
      checked = block + shape.length;
      carried = shape.carry;
    }
    return checked;
  }

  QV_KERNEL static std::size_t encode_window(const char16_t* in, std::size_t room, char*& out) noexcept {
    return encode_wide_run(in, room, out);
  }
};

#include "scripttext/codec/utf8_kernels.inc"
#undef QV_KERNEL

}  // namespace avx2

// AVX-512 with VBMI2: sixty-four bytes of ASCII, Cyrillic and line breaks per
// step, for decoding to UTF-16. The rest is the AVX2 code.
namespace avx512 {

#define QV_KERNEL __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi2")))

// Where each of sixteen bytes goes in a vector of 32 lanes: its unit in lane
// 2i, and an LF in lane 2i+1 that is kept only after a lone break.
constexpr std::array<std::uint16_t, 32> make_pair_lanes() {
  std::array<std::uint16_t, 32> lanes{};
  for (std::uint16_t byte = 0; byte < 16; ++byte) {
    lanes[std::size_t{2} * byte] = byte;
    lanes[std::size_t{2} * byte + 1] = 32;  // the first lane of the second source: LF
  }
  return lanes;
}
alignas(64) constexpr std::array<std::uint16_t, 32> pair_lanes = make_pair_lanes();

// Sixteen input bytes as units: continuation bytes dropped, a two-byte
// sequence made one unit, and each lone CR or LF made CR LF. The masks have a
// bit for each of the sixteen bytes. No branch depends on the text.
QV_KERNEL inline std::size_t put_quarter(const unsigned char* in, std::uint32_t keep, std::uint32_t leads,
                                         std::uint32_t lone_lf, std::uint32_t lone, char16_t* out) noexcept {
  const __m256i units = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
  const __m256i next = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1)));
  const __m256i pairs =
      _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(units, _mm256_set1_epi16(0x1F)), 6),
                      _mm256_and_si256(next, _mm256_set1_epi16(0x3F)));
  __m256i values = _mm256_mask_blend_epi16(static_cast<__mmask16>(leads), units, pairs);
  // A lone LF becomes the CR of its CR LF; a lone CR already is.
  values = _mm256_mask_mov_epi16(values, static_cast<__mmask16>(lone_lf), _mm256_set1_epi16('\r'));
  // The upper half of the first source is never picked, so it may hold anything.
  const __m512i paired = _mm512_permutex2var_epi16(
      _mm512_castsi256_si512(values), _mm512_load_si512(pair_lanes.data()), _mm512_set1_epi16('\n'));
  const std::uint32_t kept = _pdep_u32(keep, 0x55555555u) | _pdep_u32(lone, 0xAAAAAAAAu);
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(kept, paired));
  return static_cast<std::size_t>(std::popcount(kept));
}

QV_KERNEL inline void widen_sixty_four(const unsigned char* in, char16_t* out) noexcept {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
  _mm512_storeu_si512(out, _mm512_cvtepu8_epi16(low));
  _mm512_storeu_si512(out + 32, _mm512_cvtepu8_epi16(high));
}

// Decodes the longest run at `in`, up to 64 bytes, of ASCII, two-byte
// sequences and line breaks; 0 when the scalar code must look first. The run
// never ends after a lead byte or a CR, so the next step sees what follows.
QV_KERNEL inline std::size_t decode_wide_window(const unsigned char* in, char16_t*& out,
                                                LineState& state) noexcept {
  const __m512i bytes = _mm512_loadu_si512(in);
  const std::uint64_t high = _mm512_movepi8_mask(bytes);
  const std::uint64_t cr = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\r'));
  const std::uint64_t lf = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n'));
  // Text whose line breaks are all CR LF already, none cut by the end.
  const std::uint64_t lone_anywhere = (cr & ~(lf >> 1)) | (lf & ~(cr << 1));
  if ((high | lone_anywhere) == 0) {
    widen_sixty_four(in, out);
    out += 64;
    return 64;
  }
  // ASCII with lone breaks: the AVX2 groups of eight, which insert as they
  // widen, cost less than packing. A CR at the end waits for its LF.
  if (high == 0) {
    const std::uint64_t last_cr = cr >> 63;
    const std::uint64_t lone = lone_anywhere & ~(last_cr << 63);
    if (lone != 0) state.changed = true;
    const std::size_t first = avx2::Blocks::put_ascii_block(in, static_cast<std::uint32_t>(lone), out);
    const std::size_t second =
        avx2::Blocks::put_ascii_block(in + 32, static_cast<std::uint32_t>(lone >> 32), out + first);
    out += first + second - last_cr;
    return 64 - last_cr;
  }
  // As signed bytes, continuations are -128..-65 and two-byte leads (C2..DF) -62..-33.
  const std::uint64_t continuations = _mm512_cmplt_epi8_mask(bytes, _mm512_set1_epi8(-64));
  const std::uint64_t leads = _mm512_cmpgt_epi8_mask(bytes, _mm512_set1_epi8(-63)) &
                              _mm512_cmplt_epi8_mask(bytes, _mm512_set1_epi8(-32));
  const std::uint64_t others = high & ~continuations & ~leads;
  unsigned length = others == 0 ? 64u : static_cast<unsigned>(std::countr_zero(others));
  if (length > 0 && (((leads | cr) >> (length - 1)) & 1u) != 0) --length;
  if (length == 0) return 0;
  const std::uint64_t window = length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
  // A continuation without its lead, or a lead without its continuation in
  // the window (the last byte is a lead only when two stood there in a row).
  if (((continuations ^ (leads << 1)) & window) != 0 || ((leads >> (length - 1)) & 1u) != 0) return 0;
  const std::uint64_t lone_cr = cr & ~(lf >> 1) & window;
  const std::uint64_t lone_lf = lf & ~(cr << 1) & window;
  if ((lone_cr | lone_lf) != 0) state.changed = true;
  const std::uint64_t keep = ~continuations & window;
  for (unsigned quarter = 0; 16 * quarter < length; ++quarter) {
    const unsigned shift = 16 * quarter;
    auto bits = [shift](std::uint64_t mask) { return static_cast<std::uint32_t>((mask >> shift) & 0xFFFFu); };
    out += put_quarter(in + shift, bits(keep), bits(leads), bits(lone_lf), bits(lone_cr | lone_lf), out);
  }
  return length;
}

using avx2::whole_characters;
using avx2::window_constants;
using avx2::WindowConstants;
using avx2::WindowShape;

// Sixteen lanes of units kept by `keep`, each lone break (`lone`) made CR LF:
// a lone LF's lane becomes the CR, and every lane is followed by an LF lane
// that is kept only after a lone break.
QV_KERNEL inline std::size_t put_sixteen_units(__m256i units, std::uint32_t keep, std::uint32_t lone,
                                               std::uint32_t lone_lf, char16_t* out) noexcept {
  const __m256i values =
      _mm256_mask_mov_epi16(units, static_cast<__mmask16>(lone_lf), _mm256_set1_epi16('\r'));
  const __m512i paired = _mm512_permutex2var_epi16(
      _mm512_castsi256_si512(values), _mm512_load_si512(pair_lanes.data()), _mm512_set1_epi16('\n'));
  const std::uint32_t kept = _pdep_u32(keep, 0x55555555u) | _pdep_u32(lone, 0xAAAAAAAAu);
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(kept, paired));
  return static_cast<std::size_t>(std::popcount(kept));
}

struct Blocks : avx2::Blocks {
  // A window reads up to 65 bytes and may write 32 units past its last output.
  static constexpr std::size_t wide_window_room = 80;

  using avx2::Blocks::put_mixed_block;
  // The AVX2 lanes, packed by vpcompressw with the breaks in place.
  QV_KERNEL static std::size_t put_mixed_block(const unsigned char* in, const WindowShape& shape,
                                               std::uint32_t keep, const Breaks& breaks,
                                               const WindowConstants& k, char16_t* out) noexcept {
    const std::uint32_t lone_lf = breaks.lone & ~breaks.lone_cr;
    const __m256i low = avx2::window_units(in, shape.low_surrogates & 0xFFFFu, shape.widest, k);
    const __m256i high = avx2::window_units(in + 16, shape.low_surrogates >> 16, shape.widest, k);
    const std::size_t first =
        put_sixteen_units(low, keep & 0xFFFFu, breaks.lone & 0xFFFFu, lone_lf & 0xFFFFu, out);
    return first + put_sixteen_units(high, keep >> 16, breaks.lone >> 16, lone_lf >> 16, out + first);
  }

#include "scripttext/codec/utf8_block_loop.inc"

  template <class Unit>
  QV_KERNEL static std::size_t decode_window(const unsigned char* in, std::size_t room, Unit*& out,
                                             LineState& state) noexcept {
    if constexpr (!std::is_same_v<Unit, char16_t>) {
      return decode_blocks(in, room, out, state);
    } else {
      std::size_t done = 0;
      while (room - done >= wide_window_room) {
        const std::size_t consumed = decode_wide_window(in + done, out, state);
        if (consumed == 0) return done + decode_blocks(in + done, room - done, out, state);
        done += consumed;
      }
      return done;
    }
  }
};

#include "scripttext/codec/utf8_kernels.inc"
#undef QV_KERNEL

}  // namespace avx512

#endif  // QV_X86_SIMD

namespace {

struct Kernels {
  CodecPath path;
  StepResult (*to_utf16)(const unsigned char*, std::size_t, char16_t*, LineState&, bool) noexcept;
  StepResult (*to_utf8)(const unsigned char*, std::size_t, char*, LineState&, bool) noexcept;
  ConversionResult (*validate)(const unsigned char*, std::size_t) noexcept;
  std::size_t (*encode)(const char16_t*, std::size_t, char*) noexcept;
};

constexpr Kernels portable_kernels{CodecPath::portable, portable::normalize_to_utf16,
                                   portable::normalize_to_utf8, portable::validate, portable::encode};
#if QV_X86_SIMD
constexpr Kernels sse2_kernels{CodecPath::sse2, sse2::normalize_to_utf16, sse2::normalize_to_utf8,
                               sse2::validate, sse2::encode};
constexpr Kernels sse41_kernels{CodecPath::sse41, sse41::normalize_to_utf16, sse41::normalize_to_utf8,
                                sse41::validate, sse41::encode};
constexpr Kernels avx2_kernels{CodecPath::avx2, avx2::normalize_to_utf16, avx2::normalize_to_utf8,
                               avx2::validate, avx2::encode};
constexpr Kernels avx512_kernels{CodecPath::avx512, avx512::normalize_to_utf16, avx512::normalize_to_utf8,
                                 avx512::validate, avx512::encode};
#endif

// What each path needs of the processor; the target attributes of its loops
// say the same to the compiler.
std::span<const CpuFeature> features_needed(CodecPath path) noexcept {
  static constexpr CpuFeature sse2[] = {CpuFeature::sse2};
  static constexpr CpuFeature sse41[] = {CpuFeature::sse2, CpuFeature::ssse3, CpuFeature::sse41,
                                         CpuFeature::popcnt};
  static constexpr CpuFeature avx2[] = {CpuFeature::avx2, CpuFeature::bmi1, CpuFeature::bmi2,
                                        CpuFeature::popcnt};
  static constexpr CpuFeature avx512[] = {CpuFeature::avx2,     CpuFeature::bmi1,       CpuFeature::bmi2,
                                          CpuFeature::popcnt,   CpuFeature::avx512f,    CpuFeature::avx512bw,
                                          CpuFeature::avx512vl, CpuFeature::avx512vbmi2};
  switch (path) {
    case CodecPath::portable:
      return {};
    case CodecPath::sse2:
      return sse2;
    case CodecPath::sse41:
      return sse41;
    case CodecPath::avx2:
      return avx2;
    case CodecPath::avx512:
      return avx512;
  }
  return {};
}

const Kernels* kernels_of(CodecPath path) noexcept {
  switch (path) {
    case CodecPath::portable:
      return &portable_kernels;
#if QV_X86_SIMD
    case CodecPath::sse2:
      return &sse2_kernels;
    case CodecPath::sse41:
      return &sse41_kernels;
    case CodecPath::avx2:
      return &avx2_kernels;
    case CodecPath::avx512:
      return &avx512_kernels;
#endif
    default:
      return nullptr;
  }
}

const Kernels* kernels_for(CodecPath path) noexcept {
  const Kernels* kernels = kernels_of(path);
  if (kernels == nullptr) return nullptr;
  for (const CpuFeature feature : features_needed(path)) {
    if (!processor_has(feature)) return nullptr;
  }
  return kernels;
}

const Kernels* best_kernels() noexcept {
  for (CodecPath path : {CodecPath::avx512, CodecPath::avx2, CodecPath::sse41, CodecPath::sse2}) {
    if (const Kernels* kernels = kernels_for(path)) return kernels;
  }
  return &portable_kernels;
}

std::atomic<const Kernels*>& active_kernels() noexcept {
  static std::atomic<const Kernels*> active{best_kernels()};
  return active;
}

const Kernels& kernels() noexcept {
  return *active_kernels().load(std::memory_order_relaxed);
}

const unsigned char* bytes_of(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

ConversionResult whole_buffer_result(const StepResult& step) noexcept {
  if (step.fault != Utf8Fault::none) return {step.fault, step.consumed};
  return {Utf8Fault::none, step.written};
}

}  // namespace

bool processor_has(CpuFeature feature) noexcept {
#if QV_X86_SIMD
  __builtin_cpu_init();
  switch (feature) {
    case CpuFeature::sse2:
      return __builtin_cpu_supports("sse2") != 0;
    case CpuFeature::ssse3:
      return __builtin_cpu_supports("ssse3") != 0;
    case CpuFeature::sse41:
      return __builtin_cpu_supports("sse4.1") != 0;
    case CpuFeature::avx2:
      return __builtin_cpu_supports("avx2") != 0;
    case CpuFeature::bmi1:
      return __builtin_cpu_supports("bmi") != 0;
    case CpuFeature::bmi2:
      return __builtin_cpu_supports("bmi2") != 0;
    case CpuFeature::popcnt:
      return __builtin_cpu_supports("popcnt") != 0;
    case CpuFeature::avx512f:
      return __builtin_cpu_supports("avx512f") != 0;
    case CpuFeature::avx512bw:
      return __builtin_cpu_supports("avx512bw") != 0;
    case CpuFeature::avx512vl:
      return __builtin_cpu_supports("avx512vl") != 0;
    case CpuFeature::avx512vbmi:
      return __builtin_cpu_supports("avx512vbmi") != 0;
    case CpuFeature::avx512vbmi2:
      return __builtin_cpu_supports("avx512vbmi2") != 0;
  }
#endif
  (void)feature;
  return false;
}

bool codec_path_available(CodecPath path) noexcept {
  return kernels_for(path) != nullptr;
}

void use_codec_path(CodecPath path) noexcept {
  if (const Kernels* chosen = kernels_for(path)) active_kernels().store(chosen, std::memory_order_relaxed);
}

CodecPath active_codec_path() noexcept {
  return kernels().path;
}

std::string_view to_string(CodecPath path) noexcept {
  switch (path) {
    case CodecPath::portable:
      return "portable";
    case CodecPath::sse2:
      return "sse2";
    case CodecPath::sse41:
      return "sse41";
    case CodecPath::avx2:
      return "avx2";
    case CodecPath::avx512:
      return "avx512";
  }
  return "unknown";
}

StepResult normalize_to_utf8(std::string_view in, char* out, LineState& state, bool at_end) noexcept {
  return kernels().to_utf8(bytes_of(in), in.size(), out, state, at_end);
}

}  // namespace detail

std::string_view to_string(Utf8Fault fault) noexcept {
  switch (fault) {
    case Utf8Fault::none:
      return "no fault";
    case Utf8Fault::stray_continuation:
      return "stray continuation byte";
    case Utf8Fault::truncated_sequence:
      return "truncated sequence";
    case Utf8Fault::overlong_form:
      return "overlong form";
    case Utf8Fault::encoded_surrogate:
      return "encoded surrogate";
    case Utf8Fault::above_max_code_point:
      return "code point above U+10FFFF";
    case Utf8Fault::invalid_byte:
      return "invalid byte";
  }
  return "unknown fault";
}

ConversionResult convert_utf8_to_utf16_crlf_strict(std::string_view in, char16_t* out) noexcept {
  detail::LineState state;
  return detail::whole_buffer_result(
      detail::kernels().to_utf16(detail::bytes_of(in), in.size(), out, state, /*at_end=*/true));
}

ConversionResult convert_utf8_to_utf8_crlf_strict(std::string_view in, char* out) noexcept {
  detail::LineState state;
  return detail::whole_buffer_result(
      detail::kernels().to_utf8(detail::bytes_of(in), in.size(), out, state, /*at_end=*/true));
}

std::size_t convert_utf16_to_utf8_replacing(std::u16string_view in, char* out) noexcept {
  return detail::kernels().encode(in.data(), in.size(), out);
}

ConversionResult validate_utf8(std::string_view in) noexcept {
  return detail::kernels().validate(detail::bytes_of(in), in.size());
}

namespace {

template <class Char>
bool has_lone_break(std::basic_string_view<Char> text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == Char('\n')) return true;
    if (text[i] == Char('\r')) {
      if (i + 1 == text.size() || text[i + 1] != Char('\n')) return true;
      ++i;
    }
  }
  return false;
}

}  // namespace

bool has_lone_line_break(std::string_view text) noexcept {
  return has_lone_break(text);
}
bool has_lone_line_break(std::u16string_view text) noexcept {
  return has_lone_break(text);
}

}  // namespace scripttext
