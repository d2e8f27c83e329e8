// AVX-512: decoding in blocks of sixty-four bytes, validation and encoding.

#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "scripttext/codec/utf8_avx2_blocks.h"
#include "scripttext/codec/utf8_validation_tables.h"

#if QV_X86_SIMD

namespace scripttext::detail {

// AVX-512 with VBMI2 (byte and word compress and expand).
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

// Input from a block's start that the 64-byte blocks may read (67 bytes), and
// room beyond that covers the 128 + 33 units a block may write.
constexpr std::size_t kWideBlockRoom = 80;

QV_KERNEL inline void widen_sixty_four(const unsigned char* in, char16_t* out) noexcept {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
  _mm512_storeu_si512(out, _mm512_cvtepu8_epi16(low));
  _mm512_storeu_si512(out + 32, _mm512_cvtepu8_epi16(high));
}

// What one 64-byte block holds, a bit for each byte.
struct WideBlock {
  std::uint64_t continuations = 0, two_byte_leads = 0, three_byte_leads = 0, four_byte_leads = 0;
  std::uint64_t low_surrogates = 0;  // the first continuation of each four-byte sequence
  std::uint64_t cr = 0, lone_cr = 0, lone = 0;
  std::uint32_t carry = 0;      // the continuations that the next block must begin with
  std::uint32_t low_carry = 0;  // 1 when the next block's first lane holds a low surrogate
  bool ok = false;
};

// Thirty-two bytes of whole sequences as units, in 16-bit lanes: at a lead
// the unit of its character (a four-byte sequence's high surrogate), at the
// first continuation of a four-byte sequence its low surrogate, at the other
// continuations anything, dropped later.
template <bool kFourByte>
QV_KERNEL inline __m512i thirty_two_units(const unsigned char* in, const WideBlock& b,
                                          unsigned shift) noexcept {
  const auto part = [shift](std::uint64_t mask) { return static_cast<__mmask32>(mask >> shift); };
  const auto lanes = [in, shift](std::size_t at) QV_KERNEL {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + shift + at)));
  };
  const __m512i six_bits = _mm512_set1_epi16(0x3F);
  const __m512i first = lanes(0);
  const __m512i second = lanes(1);
  const __m512i third = lanes(2);
  const __m512i tail1 = _mm512_and_si512(second, six_bits);
  const __m512i tail2 = _mm512_and_si512(third, six_bits);
  const __m512i two =
      _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(first, _mm512_set1_epi16(0x1F)), 6), tail1);
  // The shift by 12 drops the lead's marker bits out of the lane.
  const __m512i three =
      _mm512_or_si512(_mm512_slli_epi16(first, 12), _mm512_or_si512(_mm512_slli_epi16(tail1, 6), tail2));
  __m512i units = _mm512_mask_blend_epi16(part(b.two_byte_leads), first, two);
  units = _mm512_mask_blend_epi16(part(b.three_byte_leads), units, three);
  if constexpr (kFourByte) {
    // The high surrogate is 0xD7C0 + code point / 0x400; seen from the first
    // continuation, the low ten bits sit in the next two bytes.
    const __m512i plane =
        _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(first, _mm512_set1_epi16(7)), 8),
                        _mm512_or_si512(_mm512_slli_epi16(tail1, 2),
                                        _mm512_and_si512(_mm512_srli_epi16(third, 4), _mm512_set1_epi16(3))));
    const __m512i high = _mm512_add_epi16(plane, _mm512_set1_epi16(static_cast<short>(0xD7C0)));
    const __m512i low = _mm512_or_si512(
        _mm512_set1_epi16(static_cast<short>(0xDC00)),
        _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(second, _mm512_set1_epi16(0x0F)), 6), tail2));
    units = _mm512_mask_blend_epi16(part(b.four_byte_leads), units, high);
    units = _mm512_mask_blend_epi16(part(b.low_surrogates), units, low);
  }
  return units;
}

// Classifies a block, checked with the continuations that the block before
// expects (`carried`, and `low_carried` for a low surrogate in the first
// lane). Not ok: a fault or bytes that are never valid, or without
// kFourByte a four-byte sequence; the caller stops.
template <bool kFourByte>
QV_KERNEL inline WideBlock classify_wide_block(const unsigned char* in, __m512i bytes, std::uint32_t carried,
                                               std::uint32_t low_carried, std::uint32_t cr_before) noexcept {
  WideBlock b;
  const std::uint64_t high = _mm512_movepi8_mask(bytes);
  const std::uint64_t lf = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n'));
  b.cr = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\r'));
  const std::uint64_t next_lf = (lf >> 1) | (std::uint64_t{in[64] == '\n'} << 63);
  b.lone_cr = b.cr & ~next_lf;
  b.lone = (lf & ~((b.cr << 1) | cr_before)) | b.lone_cr;
  if (high == 0) {
    b.ok = carried == 0;
    return b;
  }
  // As signed bytes, continuations are -128..-65, two-byte leads (C2..DF)
  // -62..-33, three-byte leads (E0..EF) -32..-17 and four-byte (F0..F4) -16..-12.
  const auto from = [bytes, high](int value) QV_KERNEL {
    return _mm512_cmpge_epi8_mask(bytes, _mm512_set1_epi8(static_cast<char>(value))) & high;
  };
  b.continuations = _mm512_cmplt_epi8_mask(bytes, _mm512_set1_epi8(-64));
  const std::uint64_t from_c2 = from(-62);
  const std::uint64_t from_e0 = from(-32);
  const std::uint64_t from_f0 = from(-16);
  b.two_byte_leads = from_c2 & ~from_e0;
  b.three_byte_leads = from_e0 & ~from_f0;
  if constexpr (kFourByte) b.four_byte_leads = from_f0 & ~from(-11);
  const std::uint64_t leads = b.two_byte_leads | b.three_byte_leads | b.four_byte_leads;
  const std::uint64_t long_leads = b.three_byte_leads | b.four_byte_leads;
  const std::uint64_t expected = (leads << 1) | (long_leads << 2) | (b.four_byte_leads << 3) | carried;
  if ((high & ~b.continuations & ~leads) != 0 || expected != b.continuations) return b;
  // Only the second byte tells a too-small or too-large value: E0 needs A0..BF,
  // ED 80..9F (no surrogate), F0 90..BF, F4 80..8F.
  if (long_leads != 0) {
    const __m512i next = _mm512_loadu_si512(in + 1);
    const std::uint64_t below_a0 = _mm512_cmplt_epu8_mask(next, _mm512_set1_epi8(static_cast<char>(0xA0)));
    const std::uint64_t below_90 = _mm512_cmplt_epu8_mask(next, _mm512_set1_epi8(static_cast<char>(0x90)));
    const auto lead_is = [bytes](int value) QV_KERNEL {
      return _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(static_cast<char>(value)));
    };
    const std::uint64_t wrong = (lead_is(0xE0) & below_a0) | (lead_is(0xED) & ~below_a0) |
                                (lead_is(0xF0) & below_90) | (lead_is(0xF4) & ~below_90);
    if (wrong != 0) return b;
  }
  b.low_surrogates = (b.four_byte_leads << 1) | low_carried;
  b.carry =
      static_cast<std::uint32_t>(((leads >> 63) | (long_leads >> 62) | (b.four_byte_leads >> 61)) & 1u) |
      static_cast<std::uint32_t>((((long_leads >> 63) | (b.four_byte_leads >> 62)) & 1u) << 1) |
      static_cast<std::uint32_t>((b.four_byte_leads >> 63) << 2);
  b.low_carry = static_cast<std::uint32_t>(b.four_byte_leads >> 63);
  b.ok = true;
  return b;
}

// Which of sixteen units' lanes, each followed by an LF lane, are kept:
// `keep` and `lone` of 32 units interleaved, the first sixteen's and the
// second sixteen's.
struct PairedLanes {
  std::uint32_t first, second;
};
QV_KERNEL inline PairedLanes paired_lanes(std::uint32_t keep, std::uint32_t lone) noexcept {
#if defined(__x86_64__)
  // Two 64-bit deposits are measurably faster than four of 32 bits.
  const std::uint64_t lanes = _pdep_u64(keep, 0x5555555555555555u) | _pdep_u64(lone, 0xAAAAAAAAAAAAAAAAu);
  return {static_cast<std::uint32_t>(lanes), static_cast<std::uint32_t>(lanes >> 32)};
#else
  return {_pdep_u32(keep & 0xFFFFu, 0x55555555u) | _pdep_u32(lone & 0xFFFFu, 0xAAAAAAAAu),
          _pdep_u32(keep >> 16, 0x55555555u) | _pdep_u32(lone >> 16, 0xAAAAAAAAu)};
#endif
}

struct PairingConstants {
  __m512i pairs, lf_units, cr_units;
};
QV_KERNEL inline PairingConstants pairing_constants() noexcept {
  return {_mm512_load_si512(pair_lanes.data()), _mm512_set1_epi16('\n'), _mm512_set1_epi16('\r')};
}

// Thirty-two lanes of units kept by `keep`, each lone break (`lone`) made
// CR LF: a lone LF's lane becomes the CR, and every lane is followed by an
// LF lane that is kept only after a lone break; sixteen go to a vector.
QV_KERNEL inline std::size_t put_thirty_two_units(__m512i units, std::uint32_t keep, std::uint32_t lone,
                                                  std::uint32_t lone_lf, const PairingConstants& k,
                                                  char16_t* out) noexcept {
  const __m512i values = _mm512_mask_mov_epi16(units, static_cast<__mmask32>(lone_lf), k.cr_units);
  // The masked shuffle: GCC 12 warns, wrongly, of an uninitialized value
  // inside the plain one.
  const __m512i upper = _mm512_maskz_shuffle_i64x2(0xFF, values, values, 0xEE);
  const PairedLanes lanes = paired_lanes(keep, lone);
  _mm512_storeu_si512(
      out, _mm512_maskz_compress_epi16(lanes.first, _mm512_permutex2var_epi16(values, k.pairs, k.lf_units)));
  const auto first = static_cast<std::size_t>(std::popcount(lanes.first));
  _mm512_storeu_si512(out + first, _mm512_maskz_compress_epi16(
                                       lanes.second, _mm512_permutex2var_epi16(upper, k.pairs, k.lf_units)));
  return first + static_cast<std::size_t>(std::popcount(lanes.second));
}

// The units of a block, packed by `keep`, with a lane for an LF after each.
// A block without a lone break would need no LF lanes, but whether a block
// has one is as good as random in prose with lines of some 100 bytes, and a
// branch on it cost more than the lanes.
template <bool kFourByte>
QV_KERNEL inline std::size_t put_long_sequence_block(const unsigned char* in, const WideBlock& b,
                                                     char16_t* out) noexcept {
  const PairingConstants k = pairing_constants();
  const std::uint64_t keep = ~b.continuations | b.low_surrogates;
  const std::uint64_t lone_lf = b.lone & ~b.lone_cr;
  std::size_t written = 0;
  for (unsigned shift = 0; shift < 64; shift += 32) {
    written += put_thirty_two_units(thirty_two_units<kFourByte>(in, b, shift),
                                    static_cast<std::uint32_t>(keep >> shift),
                                    static_cast<std::uint32_t>(b.lone >> shift),
                                    static_cast<std::uint32_t>(lone_lf >> shift), k, out + written);
  }
  return written;
}

// One block's units, each lone break made CR LF; the lead of a sequence
// that the block's end cuts gives its unit here.
template <bool kFourByte>
QV_KERNEL inline std::size_t put_wide_block(const unsigned char* in, const WideBlock& b,
                                            char16_t* out) noexcept {
  if constexpr (kFourByte) {
    if ((b.low_surrogates | b.four_byte_leads) != 0) return put_long_sequence_block<true>(in, b, out);
  }
  if ((b.continuations | b.two_byte_leads | b.three_byte_leads) != 0)
    return put_long_sequence_block<false>(in, b, out);
  if (b.lone == 0) {
    widen_sixty_four(in, out);
    return 64;
  }
  // The same call as for the blocks above, where the compiler knows that
  // the block is ASCII and leaves the wider forms out.
  return put_long_sequence_block<false>(in, b, out);
}

// One block copied as UTF-8, each lone break made CR LF: the byte of a lone
// break becomes its CR, and vpexpandb opens a gap after it for the LF.
QV_KERNEL inline std::size_t put_wide_block(const unsigned char* in, const WideBlock& b, char* out) noexcept {
  if (b.lone == 0) {
    _mm512_storeu_si512(out, _mm512_loadu_si512(in));
    return 64;
  }
  std::size_t written = 0;
  for (unsigned shift = 0; shift < 64; shift += 16) {
    const auto lone = static_cast<std::uint32_t>((b.lone >> shift) & 0xFFFFu);
    const __m128i bytes = _mm_mask_mov_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + shift)),
                                            static_cast<__mmask16>(lone), _mm_set1_epi8('\r'));
    const std::uint32_t byte_lanes = _pext_u32(0x55555555u, 0x55555555u | _pdep_u32(lone, 0xAAAAAAAAu));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(out + written),
        _mm256_mask_expand_epi8(_mm256_set1_epi8('\n'), byte_lanes, _mm256_castsi128_si256(bytes)));
    written += 16 + static_cast<std::size_t>(std::popcount(lone));
  }
  return written;
}

// Blocks of 64 bytes one after another, as the 32-byte blocks go: where the
// next block starts never waits on this one's checks. A sequence cut by a
// block's end, and a CR at the end whose LF follows, count only once the
// next block checks out. Stops where the AVX2 blocks or the scalar code
// must look, or the input runs short.
// To UTF-16 with kFourByte, four-byte sequences too, at some cost to the
// others: such a run stops after the first block without them. To UTF-8
// every length costs the same.
template <bool kFourByte, class Unit>
QV_KERNEL inline std::size_t decode_wide_blocks(const unsigned char* in, std::size_t room, Unit*& out,
                                                LineState& state) noexcept {
  constexpr bool kToUtf16 = std::is_same_v<Unit, char16_t>;
  Unit* o = out;
  std::uint32_t carried = 0;
  std::uint32_t low_carried = 0;
  std::uint32_t cr_before = 0;
  // Told once: a store to `state` in each block would be a branch that the
  // breaks of code make unpredictable.
  std::uint64_t any_lone = 0;
  // Of the last block written, what its end leaves in doubt; worked out
  // once, where the blocks stop.
  std::uint64_t last_continuations = 0;
  std::uint64_t last_four_byte_leads = 0;
  std::uint64_t pending_cr = 0;
  std::size_t block = 0;
  for (; room - block >= kWideBlockRoom; block += 64) {
    const unsigned char* at = in + block;
    const __m512i bytes = _mm512_loadu_si512(at);
    const WideBlock b = classify_wide_block<kFourByte>(at, bytes, carried, low_carried, cr_before);
    if (!b.ok) break;
    if constexpr (kFourByte && kToUtf16) {
      if (block > 0 && (b.four_byte_leads | b.low_surrogates) == 0) break;
    }
    any_lone |= b.lone;
    if constexpr (kToUtf16) {
      o += put_wide_block<kFourByte>(at, b, o);
    } else {
      o += put_wide_block(at, b, o);
    }
    last_continuations = b.continuations;
    last_four_byte_leads = b.four_byte_leads;
    pending_cr = (b.cr & ~b.lone_cr) >> 63;
    carried = b.carry;
    low_carried = b.low_carry;
    cr_before = static_cast<std::uint32_t>(b.cr >> 63);
  }
  if (any_lone != 0) state.changed = true;
  if (block == 0) return 0;
  const auto last_start = static_cast<std::size_t>(63 - std::countl_zero(~last_continuations | 1u));
  // What a cut sequence has written: to UTF-16 one unit, or both surrogates
  // when the low one's lane is still in its block; to UTF-8 its bytes.
  std::size_t cut = 0;
  if constexpr (kToUtf16) {
    cut = (carried != 0 ? 1u : 0u) + (((last_four_byte_leads >> 61) & 3u) != 0 ? 1u : 0u);
  } else {
    cut = carried != 0 ? 64 - last_start : 0;
  }
  out = o - cut - pending_cr;
  return block - 64 + (carried != 0 ? last_start : 64) - pending_cr;
}

// The nibble look-ups of the validating steps on 64 bytes; a shuffle looks
// up within each 128-bit quarter, so the tables sit in all four.
struct ValidationLanes {
  using Vector = __m512i;
  static constexpr std::size_t kWidth = 64;
  struct Constants {
    __m512i by_high_before, by_low_before, by_high, low_nibble, three_byte_base, four_byte_base, high_bit;
  };

  QV_KERNEL static __m512i table(const nibble_faults::NibbleTable& values) noexcept {
    return _mm512_maskz_broadcast_i32x4(0xFFFF,
                                        _mm_load_si128(reinterpret_cast<const __m128i*>(values.data())));
  }
  QV_KERNEL static Constants constants() noexcept {
    return {table(nibble_faults::kByHighNibbleBefore),
            table(nibble_faults::kByLowNibbleBefore),
            table(nibble_faults::kByHighNibble),
            _mm512_set1_epi8(0x0F),
            _mm512_set1_epi8(static_cast<char>(nibble_faults::kThreeByteLeadBase)),
            _mm512_set1_epi8(static_cast<char>(nibble_faults::kFourByteLeadBase)),
            _mm512_set1_epi8(static_cast<char>(0x80))};
  }
  QV_KERNEL static __m512i zero() noexcept { return _mm512_setzero_si512(); }
  QV_KERNEL static __m512i load(const unsigned char* in) noexcept { return _mm512_loadu_si512(in); }
  QV_KERNEL static __m512i either(__m512i a, __m512i b) noexcept { return _mm512_or_si512(a, b); }
  QV_KERNEL static bool has_high(__m512i bytes) noexcept { return _mm512_movepi8_mask(bytes) != 0; }
  QV_KERNEL static bool any(__m512i bytes) noexcept { return _mm512_test_epi8_mask(bytes, bytes) != 0; }

  QV_KERNEL static __m512i faults(__m512i bytes, __m512i before, const Constants& k) noexcept {
    // Each quarter beside the one before it: the last of `before`, then the first three of `bytes`.
    const __m512i joined = _mm512_maskz_alignr_epi64(0xFF, bytes, before, 6);
    const __m512i one_back = _mm512_alignr_epi8(bytes, joined, 15);
    const __m512i two_back = _mm512_alignr_epi8(bytes, joined, 14);
    const __m512i three_back = _mm512_alignr_epi8(bytes, joined, 13);
    const auto high_nibble = [&k](__m512i v) QV_KERNEL {
      return _mm512_and_si512(_mm512_srli_epi16(v, 4), k.low_nibble);
    };
    const __m512i pair = _mm512_and_si512(
        _mm512_and_si512(_mm512_shuffle_epi8(k.by_high_before, high_nibble(one_back)),
                         _mm512_shuffle_epi8(k.by_low_before, _mm512_and_si512(one_back, k.low_nibble))),
        _mm512_shuffle_epi8(k.by_high, high_nibble(bytes)));
    const __m512i continued =
        _mm512_and_si512(_mm512_or_si512(_mm512_subs_epu8(two_back, k.three_byte_base),
                                         _mm512_subs_epu8(three_back, k.four_byte_base)),
                         k.high_bit);
    return _mm512_xor_si512(pair, continued);
  }
};

#include "scripttext/codec/utf8_validation_steps.inc"

// Encoding, 32 units a step. Each unit becomes its bytes in a 32-bit lane:
// the first two in a 16-bit lane (`lead`), the last in another (`last`),
// made for all 32 units at once and then interleaved, sixteen units to a
// vector. Every byte that is kept ends where it belongs in its lane, so one
// compare says which bytes go and a compress packs them; the compare needs
// the bytes that are not kept below 0x80, which the forms below see to.
//   ASCII         ..  ..  u
//   two bytes     ..  C0  80
//   three bytes   E0  80  80
//   pair, high    ..  F0  80     (the code point's top eleven bits)
//   pair, low     ..  80  80     (its low twelve bits)
// A pair's low unit takes two bits from the high unit in the lane before, so
// a step ends before a high unit in its last lane, and the next step begins
// with the whole pair. Within a step no branch depends on where the kinds
// fall.
struct EncodeLanes {
  __m512i two_byte_min, three_byte_min, top_five, top_six, surrogate_base, low_six, marker, lead_bits,
      two_lead, three_lead, low_lead, plane_base, high_lead, ten_bits, kept_from, first_half, second_half,
      one_back;
};
constexpr std::array<std::uint16_t, 32> make_interleave(unsigned from) {
  std::array<std::uint16_t, 32> lanes{};
  for (std::size_t unit = 0; unit < 16; ++unit) {
    lanes[2 * unit] = static_cast<std::uint16_t>(from + unit);
    lanes[2 * unit + 1] = static_cast<std::uint16_t>(32 + from + unit);
  }
  return lanes;
}
alignas(64) constexpr std::array<std::uint16_t, 32> first_sixteen = make_interleave(0);
alignas(64) constexpr std::array<std::uint16_t, 32> second_sixteen = make_interleave(16);
constexpr std::array<std::uint16_t, 32> make_one_back() {
  std::array<std::uint16_t, 32> lanes{};
  for (unsigned unit = 1; unit < 32; ++unit) lanes[unit] = static_cast<std::uint16_t>(unit - 1);
  return lanes;
}
alignas(64) constexpr std::array<std::uint16_t, 32> one_unit_back = make_one_back();

QV_KERNEL inline __m512i units_like(int value) noexcept {
  return _mm512_set1_epi16(static_cast<short>(value));
}
QV_KERNEL inline EncodeLanes encode_lanes() noexcept {
  return {units_like(0x80), units_like(0x800), units_like(0xF800), units_like(0xFC00), units_like(0xD800),
          units_like(0x3F), units_like(0x80), units_like(0x3F00), units_like(0xC000), units_like(0x80E0),
          units_like(0x8000), units_like(0xD7C0), units_like(0xF000), units_like(0x03FF),
          // A byte is kept from 0x80 up; the third of a lane always, the fourth never.
          _mm512_set1_epi32(0x01008080), _mm512_load_si512(first_sixteen.data()),
          _mm512_load_si512(second_sixteen.data()), _mm512_load_si512(one_unit_back.data())};
}

// a ? b : c, bit by bit.
QV_KERNEL inline __m512i select_bits(__m512i a, __m512i b, __m512i c) noexcept {
  return _mm512_ternarylogic_epi32(a, b, c, 0xCA);
}
// (a & b) | c.
QV_KERNEL inline __m512i masked_with_marker(__m512i a, __m512i b, __m512i c) noexcept {
  return _mm512_ternarylogic_epi32(a, b, c, 0xEA);
}

// Sixteen lanes packed to `out`; the caller counts the bytes from the kinds
// of the units, which is shorter than counting the mask.
QV_KERNEL inline void put_sixteen_lanes(__m512i lead, __m512i last, __m512i order, const EncodeLanes& k,
                                        char* out) noexcept {
  const __m512i lanes = _mm512_permutex2var_epi16(lead, order, last);
  const __mmask64 kept = _mm512_cmpge_epu8_mask(lanes, k.kept_from);
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(kept, lanes));
}

struct EncodeStep {
  bool ok = false;      // false: an unpaired surrogate, nothing written
  unsigned units = 32;  // 31 when the last unit is a pair's high one
};

// One step of 32 units of any kind; `kPairs` when some may be surrogates.
template <bool kPairs>
QV_KERNEL inline EncodeStep encode_thirty_two(__m512i units, const EncodeLanes& k, char*& out) noexcept {
  const __mmask32 two_bytes = _mm512_cmpge_epu16_mask(units, k.two_byte_min);
  const __mmask32 three_bytes = _mm512_cmpge_epu16_mask(units, k.three_byte_min);
  __mmask32 highs = 0;
  __mmask32 lows = 0;
  __m512i value = units;
  if constexpr (kPairs) {
    const __mmask32 surrogates =
        _mm512_cmpeq_epi16_mask(_mm512_and_si512(units, k.top_five), k.surrogate_base);
    highs = _mm512_cmpeq_epi16_mask(_mm512_and_si512(units, k.top_six), k.surrogate_base);
    lows = surrogates & ~highs;
    if (lows != static_cast<__mmask32>(highs << 1)) return {};
    // A low unit's value: its own ten bits under two of the high unit before.
    const __m512i before = _mm512_permutexvar_epi16(k.one_back, units);
    value = _mm512_mask_mov_epi16(value, lows, select_bits(k.ten_bits, units, _mm512_slli_epi16(before, 10)));
  }
  // The first two bytes of a three-byte form: the top four bits, and the middle six.
  const __m512i top_and_middle =
      select_bits(k.lead_bits, _mm512_slli_epi16(value, 2), _mm512_srli_epi16(value, 12));
  __m512i markers = _mm512_mask_mov_epi16(k.two_lead, three_bytes, k.three_lead);
  if constexpr (kPairs) markers = _mm512_mask_mov_epi16(markers, lows, k.low_lead);
  __m512i lead = _mm512_or_si512(top_and_middle, _mm512_maskz_mov_epi16(two_bytes, markers));
  __m512i last = _mm512_mask_mov_epi16(masked_with_marker(value, k.low_six, k.marker), ~two_bytes, units);
  if constexpr (kPairs) {
    // The code point's top eleven bits are the high unit minus 0xD7C0.
    const __m512i plane = _mm512_sub_epi16(units, k.plane_base);
    lead = _mm512_mask_mov_epi16(
        lead, highs, _mm512_or_si512(_mm512_slli_epi16(_mm512_srli_epi16(plane, 8), 8), k.high_lead));
    last = _mm512_mask_mov_epi16(last, highs,
                                 masked_with_marker(_mm512_srli_epi16(plane, 2), k.low_six, k.marker));
  }
  const std::uint32_t three =
      static_cast<std::uint32_t>(three_bytes) & ~static_cast<std::uint32_t>(highs | lows);
  const std::uint32_t two = two_bytes;
  const auto first_length = std::size_t{16} + static_cast<std::size_t>(std::popcount(two & 0xFFFFu)) +
                            static_cast<std::size_t>(std::popcount(three & 0xFFFFu));
  const auto second_length = std::size_t{16} + static_cast<std::size_t>(std::popcount(two >> 16)) +
                             static_cast<std::size_t>(std::popcount(three >> 16));
  put_sixteen_lanes(lead, last, k.first_half, k, out);
  put_sixteen_lanes(lead, last, k.second_half, k, out + first_length);
  // A high unit last: its two bytes stand at the end and are taken back.
  const std::size_t cut = static_cast<std::uint32_t>(highs) >> 31;
  out += first_length + second_length - 2 * cut;
  return {true, static_cast<unsigned>(32 - cut)};
}

// A step writes at most 48 + 64 bytes: room for 38 units.
constexpr std::size_t kEncodeStepRoom = 38;

QV_KERNEL inline std::size_t encode_steps(const char16_t* in, std::size_t room, char*& out) noexcept {
  const EncodeLanes k = encode_lanes();
  std::size_t consumed = 0;
  while (room - consumed >= kEncodeStepRoom) {
    const __m512i units = _mm512_loadu_si512(in + consumed);
    if (_mm512_cmpge_epu16_mask(units, k.two_byte_min) == 0) {
      // Zero-masked: GCC's plain form takes an undefined source, which it warns of for 32-bit x86.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, units));
      out += 32;
      consumed += 32;
      continue;
    }
    const bool pairs = _mm512_cmpeq_epi16_mask(_mm512_and_si512(units, k.top_five), k.surrogate_base) != 0;
    const EncodeStep step =
        pairs ? encode_thirty_two<true>(units, k, out) : encode_thirty_two<false>(units, k, out);
    if (!step.ok) break;
    consumed += step.units;
  }
  return consumed;
}

struct Blocks : avx2::Blocks {
  QV_KERNEL static std::size_t validate_window(const unsigned char* in, std::size_t room) noexcept {
    return validate_steps(in, room);
  }

  template <class Unit>
  QV_KERNEL static std::size_t decode_window(const unsigned char* in, std::size_t room, Unit*& out,
                                             LineState& state) noexcept {
    // To UTF-8 every length goes in one run of blocks. To UTF-16, where the
    // blocks without four-byte sequences stop, the ones that take them go on
    // as long as they find some. Where neither goes on, a fault lies ahead,
    // and the scalar code places it.
    if constexpr (!std::is_same_v<Unit, char16_t>) {
      return decode_wide_blocks<true>(in, room, out, state);
    } else {
      std::size_t done = 0;
      while (room - done >= kWideBlockRoom) {
        done += decode_wide_blocks<false>(in + done, room - done, out, state);
        const std::size_t more = decode_wide_blocks<true>(in + done, room - done, out, state);
        if (more == 0) break;
        done += more;
      }
      return done;
    }
  }

  QV_KERNEL static std::size_t encode_window(const char16_t* in, std::size_t room, char*& out) noexcept {
    return encode_steps(in, room, out);
  }
};

#include "scripttext/codec/utf8_kernels.inc"
#undef QV_KERNEL

}  // namespace avx512

constinit const Kernels avx512_kernels{CodecPath::avx512, avx512::normalize_to_utf16,
                                       avx512::normalize_to_utf8, avx512::validate, avx512::encode};

}  // namespace scripttext::detail

#endif  // QV_X86_SIMD
