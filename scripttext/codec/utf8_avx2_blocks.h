#pragma once
// The AVX2 block operations and windows, which the AVX-512 path builds on.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "scripttext/codec/utf8_paths_internal.h"
#include "scripttext/codec/utf8_shuffle_tables.h"
#include "scripttext/codec/utf8_validation_tables.h"

#if QV_X86_SIMD

#define QV_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))

namespace scripttext::detail {

namespace avx2 {

// The shuffles that spread eight bytes and make each lone break (its mask
// bit set) CR LF, in one step: the source vector holds the eight bytes, then
// CR and LF in its bytes 8 and 9, so that no second table has to fill them
// in. For units each lane takes one byte and a zero; a 256-bit shuffle looks
// up within each 128-bit half, and both halves hold the same source.
inline constexpr std::uint8_t kSpreadCr = 8;
inline constexpr std::uint8_t kSpreadLf = 9;
template <std::size_t kWidth>
constexpr std::array<std::array<std::uint8_t, kWidth>, 256> make_spread_table() {
  constexpr std::size_t kStride = kWidth / 16;
  std::array<std::array<std::uint8_t, kWidth>, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    for (auto& entry : table[mask]) entry = 0x80;
    std::size_t to = 0;
    const auto put = [&](std::uint8_t from) {
      table[mask][to] = from;
      to += kStride;
    };
    for (unsigned byte = 0; byte < 8; ++byte) {
      if ((mask >> byte & 1u) != 0) {
        put(kSpreadCr);
        put(kSpreadLf);
      } else {
        put(static_cast<std::uint8_t>(byte));
      }
    }
  }
  return table;
}
template <std::size_t kWidth>
using SpreadTable = std::array<std::array<std::uint8_t, kWidth>, 256>;
alignas(16) inline constexpr auto spread_bytes_table = make_spread_table<16>();
alignas(32) inline constexpr auto spread_units_table = make_spread_table<32>();

// Every processor with AVX2 also has BMI1, BMI2 and POPCNT; the dispatch checks anyway.
#define QV_KERNEL QV_AVX2

#include "scripttext/codec/utf8_shuffle_windows.inc"
// The wide encoding builds on the 128-bit helpers above.
#include "scripttext/codec/utf8_avx2_encoding.inc"

QV_KERNEL inline std::uint32_t byte_mask(__m256i flags) noexcept {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(flags));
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
  __m256i above_bf, above_df, above_ef, c2;
  __m256i a0, x90, e0, ed, f0, f4;
  __m256i cr, lf;
  __m256i six_bits, eleven_bits, four_bits, three_bits, two_bits;
  __m256i lane_bf, lane_df, lane_ef, high_base, low_base, lane_bits;
};
QV_KERNEL inline WindowConstants window_constants() noexcept {
  return {bytes_like(0xBF),
          bytes_like(0xDF),
          bytes_like(0xEF),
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
          lanes_like(0x7FF),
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
  bool ok = false;                   // false: the scalar code must look first
  std::uint32_t continuations = 0;   // a bit for each continuation byte
  std::uint32_t low_surrogates = 0;  // the first continuation of each four-byte sequence
  std::uint32_t carry = 0;           // continuations that the next window must begin with
  std::uint32_t low_carry = 0;       // 1 when the next window's first lane holds a low surrogate
  unsigned widest = 1;               // the longest sequence present, in bytes
};

// Second bytes that no well-formed sequence has after E0, ED, F0 or F4. As
// signed bytes, A0 is -96 and 90 is -112; only continuation bytes get here.
QV_KERNEL inline __m256i bad_second_bytes(__m256i bytes, __m256i next, const WindowConstants& k) noexcept {
  const __m256i below_a0 = _mm256_cmpgt_epi8(k.a0, next);
  const __m256i below_90 = _mm256_cmpgt_epi8(k.x90, next);
  const __m256i overlong = _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(bytes, k.e0), below_a0),
                                           _mm256_and_si256(_mm256_cmpeq_epi8(bytes, k.f0), below_90));
  const __m256i out_of_range = _mm256_or_si256(_mm256_andnot_si256(below_a0, _mm256_cmpeq_epi8(bytes, k.ed)),
                                               _mm256_andnot_si256(below_90, _mm256_cmpeq_epi8(bytes, k.f4)));
  return _mm256_or_si256(overlong, out_of_range);
}

// Bytes that are never valid: C0 and C1 (signed, below C2 but above BF),
// and F5..FF (unsigned, above F4).
QV_KERNEL inline __m256i never_valid(__m256i bytes, const WindowConstants& k) noexcept {
  return _mm256_or_si256(
      _mm256_and_si256(_mm256_cmpgt_epi8(k.c2, bytes), _mm256_cmpgt_epi8(bytes, k.above_bf)),
      _mm256_subs_epu8(bytes, k.f4));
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
    shape.ok = carried == 0;
    return shape;
  }
  const auto above = [bytes, high](__m256i threshold)
                         QV_KERNEL { return byte_mask(_mm256_cmpgt_epi8(bytes, threshold)) & high; };
  const std::uint32_t from_c0 = above(k.above_bf);
  const std::uint32_t from_e0 = above(k.above_df);
  // Once the bytes that are never valid are out, the leads from F0 on are
  // those of four bytes.
  const std::uint32_t four = above(k.above_ef);
  const std::uint32_t continuations = high & ~from_c0;
  const std::uint64_t expected =
      (std::uint64_t{from_c0} << 1) | (std::uint64_t{from_e0} << 2) | (std::uint64_t{four} << 3) | carried;
  if (static_cast<std::uint32_t>(expected) != continuations) return shape;
  // One test for every byte in doubt; second bytes matter only after a lead of three or four.
  __m256i wrong = never_valid(bytes, k);
  if (from_e0 != 0) {
    wrong = _mm256_or_si256(
        wrong, bad_second_bytes(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1)), k));
  }
  if (_mm256_testz_si256(wrong, wrong) == 0) return shape;
  shape.ok = true;
  // Past the window, only the last sequence's continuations can be expected.
  shape.carry = static_cast<std::uint32_t>(expected >> 32);
  shape.continuations = continuations;
  shape.low_surrogates = four << 1;
  shape.low_carry = four >> 31;
  // Every four-byte lead is among the leads from E0 on.
  shape.widest = 2u + (from_e0 != 0 ? 1u : 0u) + (four != 0 ? 1u : 0u);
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
  // The lead's bits above the continuation's: eleven of them make a
  // two-byte unit, and the next six bits a three-byte one, whose shift
  // drops the lead's marker bits out of the lane.
  const __m256i lead_and_tail1 = _mm256_or_si256(_mm256_slli_epi16(first, 6), tail1);
  const __m256i two = _mm256_and_si256(lead_and_tail1, k.eleven_bits);
  __m256i units = _mm256_blendv_epi8(first, two, _mm256_cmpgt_epi16(first, k.lane_bf));
  if (widest < 3) return units;
  const __m256i third = byte_lanes(in + 2);
  const __m256i tail2 = _mm256_and_si256(third, k.six_bits);
  const __m256i three = _mm256_or_si256(_mm256_slli_epi16(lead_and_tail1, 6), tail2);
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
  // Each lane is paired with a CR lane before it, kept only where the lane
  // is a lone break, which itself becomes LF; the pairs are packed eight
  // lanes at a time. How many breaks a block holds, and where, changes from
  // block to block: no branch asks.
  const __m256i cr_lanes = _mm256_set1_epi16('\r');
  const __m256i lf_lanes = _mm256_set1_epi16('\n');
  std::size_t written = 0;
  const auto put_half = [&](__m256i units, unsigned half_keep, unsigned half_lone) QV_KERNEL {
    const __m256i lone_lanes = lanes_of_mask(half_lone, k);
    const __m256i kept_lanes = lanes_of_mask(half_keep, k);
    units = _mm256_blendv_epi8(units, lf_lanes, lone_lanes);
    const __m256i first = _mm256_unpacklo_epi16(cr_lanes, units);
    const __m256i second = _mm256_unpackhi_epi16(cr_lanes, units);
    // The lane flags paired the same way, as bytes: a byte of mask for each
    // four lanes, in the order of the pairs.
    const auto pairs_kept = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(
        _mm256_unpacklo_epi16(lone_lanes, kept_lanes), _mm256_unpackhi_epi16(lone_lanes, kept_lanes))));
    const __m128i quarters[4] = {_mm256_castsi256_si128(first), _mm256_castsi256_si128(second),
                                 _mm256_extracti128_si256(first, 1), _mm256_extracti128_si256(second, 1)};
    for (unsigned quarter = 0; quarter < 4; ++quarter) {
      written += put_eight(quarters[quarter], (pairs_kept >> (8 * quarter)) & 0xFFu, out + written);
    }
  };
  put_half(low, keep & 0xFFFFu, lone & 0xFFFFu);
  put_half(high, keep >> 16, lone >> 16);
  return written;
}

// The nibble look-ups of the validating steps on 32 bytes; a shuffle looks
// up within each 128-bit half, so the tables sit in both.
struct ValidationLanes {
  using Vector = __m256i;
  static constexpr std::size_t kWidth = 32;
  struct Constants {
    __m256i by_high_before, by_low_before, by_high, low_nibble, three_byte_base, four_byte_base, high_bit;
  };

  QV_KERNEL static __m256i table(const nibble_faults::NibbleTable& values) noexcept {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(values.data())));
  }
  QV_KERNEL static Constants constants() noexcept {
    return {table(nibble_faults::kByHighNibbleBefore),
            table(nibble_faults::kByLowNibbleBefore),
            table(nibble_faults::kByHighNibble),
            _mm256_set1_epi8(0x0F),
            _mm256_set1_epi8(static_cast<char>(nibble_faults::kThreeByteLeadBase)),
            _mm256_set1_epi8(static_cast<char>(nibble_faults::kFourByteLeadBase)),
            _mm256_set1_epi8(static_cast<char>(0x80))};
  }
  QV_KERNEL static __m256i zero() noexcept { return _mm256_setzero_si256(); }
  QV_KERNEL static __m256i load(const unsigned char* in) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  }
  QV_KERNEL static __m256i either(__m256i a, __m256i b) noexcept { return _mm256_or_si256(a, b); }
  QV_KERNEL static bool has_high(__m256i bytes) noexcept { return _mm256_movemask_epi8(bytes) != 0; }
  QV_KERNEL static bool any(__m256i bytes) noexcept { return _mm256_testz_si256(bytes, bytes) == 0; }

  QV_KERNEL static __m256i faults(__m256i bytes, __m256i before, const Constants& k) noexcept {
    // The byte `back` places earlier, across the 128-bit halves and from `before`.
    const __m256i joined = _mm256_permute2x128_si256(before, bytes, 0x21);
    const __m256i one_back = _mm256_alignr_epi8(bytes, joined, 15);
    const __m256i two_back = _mm256_alignr_epi8(bytes, joined, 14);
    const __m256i three_back = _mm256_alignr_epi8(bytes, joined, 13);
    const auto high_nibble = [&k](__m256i v) QV_KERNEL {
      return _mm256_and_si256(_mm256_srli_epi16(v, 4), k.low_nibble);
    };
    const __m256i pair = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(k.by_high_before, high_nibble(one_back)),
                         _mm256_shuffle_epi8(k.by_low_before, _mm256_and_si256(one_back, k.low_nibble))),
        _mm256_shuffle_epi8(k.by_high, high_nibble(bytes)));
    const __m256i continued =
        _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(two_back, k.three_byte_base),
                                         _mm256_subs_epu8(three_back, k.four_byte_base)),
                         k.high_bit);
    return _mm256_xor_si256(pair, continued);
  }
};

#include "scripttext/codec/utf8_validation_steps.inc"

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

  // The shuffle that spreads group `kGroup` of a block's eight-byte groups,
  // found from the block's mask of lone breaks: its byte offset in the
  // table is the group's eight bits moved into place, one shift and a mask.
  template <unsigned kGroup, std::size_t kWidth>
  QV_KERNEL static const std::uint8_t* spread_shuffle(const SpreadTable<kWidth>& table,
                                                      std::uint32_t lone) noexcept {
    constexpr unsigned kEntryBits = std::countr_zero(kWidth);
    constexpr unsigned kFrom = 8 * kGroup;
    const std::uint32_t placed =
        kFrom >= kEntryBits ? lone >> (kFrom - kEntryBits) : lone << (kEntryBits - kFrom);
    return reinterpret_cast<const std::uint8_t*>(table.data()) + (placed & (0xFFu << kEntryBits));
  }

  // Eight bytes at `in`, each lone break made CR LF by `shuffle`, as eight
  // to sixteen units or bytes; the whole vector is stored.
  QV_KERNEL static void put_eight_spread(const unsigned char* in, const std::uint8_t* shuffle,
                                         char16_t* out) noexcept {
    std::uint64_t eight = 0;
    std::memcpy(&eight, in, sizeof eight);
    const __m256i breaks = _mm256_set1_epi64x(0x0A0D);
    const __m256i source =
        _mm256_blend_epi32(_mm256_set1_epi64x(static_cast<long long>(eight)), breaks, 0xCC);
    const __m256i spread =
        _mm256_shuffle_epi8(source, _mm256_load_si256(reinterpret_cast<const __m256i*>(shuffle)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), spread);
  }
  QV_KERNEL static void put_eight_spread(const unsigned char* in, const std::uint8_t* shuffle,
                                         char* out) noexcept {
    const __m128i source =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)), _mm_cvtsi32_si128(0x0A0D));
    const __m128i spread =
        _mm_shuffle_epi8(source, _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), spread);
  }
  template <unsigned kGroup>
  QV_KERNEL static void put_group_spread(const unsigned char* in, std::uint32_t lone,
                                         char16_t* out) noexcept {
    put_eight_spread(in, spread_shuffle<kGroup>(spread_units_table, lone), out);
  }
  template <unsigned kGroup>
  QV_KERNEL static void put_group_spread(const unsigned char* in, std::uint32_t lone, char* out) noexcept {
    put_eight_spread(in, spread_shuffle<kGroup>(spread_bytes_table, lone), out);
  }

  // A block's CRs, and which of its CRs and LFs are lone. `cr_before` is 1
  // when the byte before the block is a CR.
  struct Breaks {
    std::uint32_t cr = 0;
    std::uint32_t lone_cr = 0;
    std::uint32_t lone = 0;
  };
  QV_KERNEL static Breaks breaks_of(const unsigned char* in, __m256i bytes, std::uint32_t cr_before,
                                    __m256i cr_bytes, __m256i lf_bytes) noexcept {
    const std::uint32_t cr = byte_mask(_mm256_cmpeq_epi8(bytes, cr_bytes));
    const std::uint32_t lf = byte_mask(_mm256_cmpeq_epi8(bytes, lf_bytes));
    // The bytes one further on tell a CR at the end whose LF opens the next
    // block in the same two instructions as the others.
    const std::uint32_t next_lf = byte_mask(_mm256_cmpeq_epi8(load(in + 1), lf_bytes));
    const std::uint32_t lone_cr = cr & ~next_lf;
    return {cr, lone_cr, (lf & ~((cr << 1) | cr_before)) | lone_cr};
  }

  // Thirty-two bytes, in groups of eight that grow by one place for each
  // lone CR or LF: no branch on where the breaks fall, or how many there
  // are, which the short lines of code make unpredictable.
  // Each group's place is counted from the block's start, not from the
  // group before, so that no group waits on another's count.
  template <class Unit>
  QV_KERNEL static std::size_t put_ascii_block(const unsigned char* in, std::uint32_t lone,
                                               Unit* out) noexcept {
    const auto breaks_before = [lone](unsigned group) QV_KERNEL {
      return static_cast<unsigned>(std::popcount(_bzhi_u32(lone, 8 * group)));
    };
    put_group_spread<0>(in, lone, out);
    put_group_spread<1>(in + 8, lone, out + 8 + breaks_before(1));
    put_group_spread<2>(in + 16, lone, out + 16 + breaks_before(2));
    put_group_spread<3>(in + 24, lone, out + 24 + breaks_before(3));
    return size + static_cast<unsigned>(std::popcount(lone));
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
    // Runs of ASCII blocks and runs of the others, each in a loop of its
    // own; a run starts again where the one before stopped. Bytes cost the
    // other blocks little more than ASCII, too little to pay for the change.
    if constexpr (!std::is_same_v<Unit, char16_t>) return decode_blocks(in, room, out, state);
    std::size_t done = 0;
    const WindowConstants k = window_constants();
    while (room - done >= window_room) {
      const unsigned char* at = in + done;
      const std::size_t step = _mm256_movemask_epi8(load(at)) == 0
                                   ? ascii_blocks(at, room - done, out, state)
                                   : decode_blocks<Unit, true>(at, room - done, out, state, k);
      if (step == 0) break;
      done += step;
    }
    return done;
  }

  QV_KERNEL static std::size_t validate_window(const unsigned char* in, std::size_t room) noexcept {
    return validate_steps(in, room);
  }

  QV_KERNEL static std::size_t encode_window(const char16_t* in, std::size_t room, char*& out) noexcept {
    return encode_wide_run<SixteenUnitSteps>(in, room, out);
  }
};

#undef QV_KERNEL

}  // namespace avx2

}  // namespace scripttext::detail

#endif  // QV_X86_SIMD
