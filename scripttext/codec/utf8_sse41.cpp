// SSSE3 and SSE4.1: byte shuffles for decoding to UTF-16 and for encoding.

#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "scripttext/codec/utf8_shuffle_tables.h"
#include "scripttext/codec/utf8_sse2_blocks.h"
#include "scripttext/codec/utf8_validation_tables.h"

#if QV_X86_SIMD

namespace scripttext::detail {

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

// The units of eight bytes of any characters in 16-bit lanes, as the AVX2
// windows make them: at a lead its character's unit (a four-byte
// sequence's high surrogate), at the first continuation of a four-byte
// sequence (its bit set in `low_surrogates`) the low surrogate; other
// continuation lanes are dropped.
QV_KERNEL inline __m128i eight_units(const unsigned char* in, unsigned low_surrogates) noexcept {
  const __m128i first = byte_lanes(in);
  const __m128i second = byte_lanes(in + 1);
  const __m128i six_bits = _mm_set1_epi16(0x3F);
  const __m128i tail1 = _mm_and_si128(second, six_bits);
  const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(first, _mm_set1_epi16(0x1F)), 6), tail1);
  __m128i units = _mm_blendv_epi8(first, two, _mm_cmpgt_epi16(first, _mm_set1_epi16(0xBF)));
  const __m128i third = byte_lanes(in + 2);
  const __m128i tail2 = _mm_and_si128(third, six_bits);
  const __m128i three =
      _mm_or_si128(_mm_slli_epi16(first, 12), _mm_or_si128(_mm_slli_epi16(tail1, 6), tail2));
  units = _mm_blendv_epi8(units, three, _mm_cmpgt_epi16(first, _mm_set1_epi16(0xDF)));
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
  written += std::size_t{2} * (at >> 3 ^ 1u);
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

// The nibble look-ups of the validating steps on sixteen bytes.
struct ValidationLanes {
  using Vector = __m128i;
  static constexpr std::size_t kWidth = 16;
  struct Constants {
    __m128i by_high_before, by_low_before, by_high, low_nibble, three_byte_base, four_byte_base, high_bit;
  };

  QV_KERNEL static __m128i table(const nibble_faults::NibbleTable& values) noexcept {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(values.data()));
  }
  QV_KERNEL static Constants constants() noexcept {
    return {table(nibble_faults::kByHighNibbleBefore),
            table(nibble_faults::kByLowNibbleBefore),
            table(nibble_faults::kByHighNibble),
            _mm_set1_epi8(0x0F),
            _mm_set1_epi8(static_cast<char>(nibble_faults::kThreeByteLeadBase)),
            _mm_set1_epi8(static_cast<char>(nibble_faults::kFourByteLeadBase)),
            _mm_set1_epi8(static_cast<char>(0x80))};
  }
  QV_KERNEL static __m128i zero() noexcept { return _mm_setzero_si128(); }
  QV_KERNEL static __m128i load(const unsigned char* in) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  }
  QV_KERNEL static __m128i either(__m128i a, __m128i b) noexcept { return _mm_or_si128(a, b); }
  QV_KERNEL static bool has_high(__m128i bytes) noexcept { return _mm_movemask_epi8(bytes) != 0; }
  QV_KERNEL static bool any(__m128i bytes) noexcept { return _mm_testz_si128(bytes, bytes) == 0; }

  QV_KERNEL static __m128i faults(__m128i bytes, __m128i before, const Constants& k) noexcept {
    const __m128i one_back = _mm_alignr_epi8(bytes, before, 15);
    const __m128i two_back = _mm_alignr_epi8(bytes, before, 14);
    const __m128i three_back = _mm_alignr_epi8(bytes, before, 13);
    const auto high_nibble = [&k](__m128i v)
                                 QV_KERNEL { return _mm_and_si128(_mm_srli_epi16(v, 4), k.low_nibble); };
    const __m128i pair =
        _mm_and_si128(_mm_and_si128(_mm_shuffle_epi8(k.by_high_before, high_nibble(one_back)),
                                    _mm_shuffle_epi8(k.by_low_before, _mm_and_si128(one_back, k.low_nibble))),
                      _mm_shuffle_epi8(k.by_high, high_nibble(bytes)));
    const __m128i continued = _mm_and_si128(
        _mm_or_si128(_mm_subs_epu8(two_back, k.three_byte_base), _mm_subs_epu8(three_back, k.four_byte_base)),
        k.high_bit);
    return _mm_xor_si128(pair, continued);
  }
};

#include "scripttext/codec/utf8_validation_steps.inc"

// For eight bytes in the low half of a vector whose last two bytes are CR
// and LF: the shuffle that puts those two in place of each byte with its bit
// set in the index.
constexpr ShuffleTable make_crlf_table() {
  ShuffleTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned to = 0;
    for (unsigned byte = 0; byte < 8; ++byte) {
      if (mask >> byte & 1u) {
        table[mask][to++] = 14;
        table[mask][to++] = 15;
      } else {
        table[mask][to++] = static_cast<std::uint8_t>(byte);
      }
    }
    while (to < 16) table[mask][to++] = 0x80;
  }
  return table;
}
alignas(16) inline constexpr ShuffleTable crlf_table = make_crlf_table();

// Each lone break, CR or LF, becomes CR LF through one table per eight
// bytes: the CR LF comes from the vector itself, not from a second table.
struct ShuffledEights {
  static constexpr bool kTakesLoneCr = true;
  QV_KERNEL static std::size_t put_eight(const unsigned char* in, unsigned lone, char16_t* out) noexcept {
    const __m128i crlf = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\r', '\n');
    const __m128i bytes = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)), crlf);
    const __m128i placed = _mm_shuffle_epi8(bytes, shuffle_for(crlf_table, lone));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(placed, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(placed, zero));
    return 8 + static_cast<std::size_t>(std::popcount(lone));
  }
  QV_KERNEL static std::size_t put(const unsigned char* in, unsigned lone, char16_t* out) noexcept {
    const std::size_t half = put_eight(in, lone & 0xFFu, out);
    return half + put_eight(in + 8, lone >> 8, out + half);
  }
};

#include "scripttext/codec/utf8_ascii_steps.inc"

// The units of sixteen bytes of characters of one to three bytes, in the
// lanes eight_units gives them. Sixty-four times a lead plus the byte after
// it is a two-byte unit with its marker bits (0x3080) added; that sum
// shifted six more, which drops a three-byte lead's own marker out of the
// sixteen bits, plus the third byte is a three-byte unit with 0x2080 added.
struct ShortUnits {
  __m128i weights, two_marks, three_marks, last_continuation, last_two_lead;
};
QV_KERNEL inline ShortUnits short_unit_constants() noexcept {
  return {_mm_set1_epi16(0x0140), _mm_set1_epi16(0x3080), _mm_set1_epi16(0x2080), _mm_set1_epi16(0xBF),
          _mm_set1_epi16(0xDF)};
}
QV_KERNEL inline __m128i short_units(__m128i lead, __m128i pairs, __m128i third,
                                     const ShortUnits& k) noexcept {
  const __m128i joined = _mm_maddubs_epi16(pairs, k.weights);
  const __m128i two = _mm_sub_epi16(joined, k.two_marks);
  const __m128i three = _mm_add_epi16(_mm_slli_epi16(joined, 6), _mm_sub_epi16(third, k.three_marks));
  const __m128i units = _mm_blendv_epi8(lead, two, _mm_cmpgt_epi16(lead, k.last_continuation));
  return _mm_blendv_epi8(units, three, _mm_cmpgt_epi16(lead, k.last_two_lead));
}
// The same without three-byte characters (Russian), in fewer steps.
QV_KERNEL inline __m128i two_byte_units(__m128i lead, __m128i pairs, const ShortUnits& k) noexcept {
  const __m128i two = _mm_sub_epi16(_mm_maddubs_epi16(pairs, k.weights), k.two_marks);
  return _mm_blendv_epi8(lead, two, _mm_cmpgt_epi16(lead, k.last_continuation));
}

// As signed bytes, continuations are below -64, leads of three bytes -32
// to -17 and of four above -17.
QV_KERNEL inline std::uint32_t continuations_of(__m128i bytes) noexcept {
  return byte_mask(_mm_cmpgt_epi8(_mm_set1_epi8(-64), bytes));
}
QV_KERNEL inline __m128i four_byte_leads_of(__m128i bytes) noexcept {
  return _mm_cmpgt_epi8(bytes, _mm_set1_epi8(-17));
}
QV_KERNEL inline std::uint32_t three_byte_leads_of(__m128i bytes, std::uint32_t high) noexcept {
  return byte_mask(_mm_andnot_si128(four_byte_leads_of(bytes), _mm_cmpgt_epi8(bytes, _mm_set1_epi8(-33)))) &
         high;
}
// Whether every byte is a continuation or a three-byte lead: looked up by
// the high nibble, as the checks look it up too.
QV_KERNEL inline bool only_three_byte_bytes(__m128i bytes) noexcept {
  const __m128i other = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, -1, -1, 0, -1);
  const __m128i found = _mm_shuffle_epi8(other, _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0F)));
  return _mm_testz_si128(found, found) != 0;
}

// A block of nothing but three-byte characters (Chinese or Japanese prose)
// has its leads three apart, from the first, at 0, 1 or 2, on: one shuffle
// per byte of a character gathers its units without a lane for each
// continuation. By that first lead, each 16-bit lane's source byte in the
// block and in the block one and two bytes further on (the second byte of
// a lead at 15 is the sixteenth).
struct ThreeByteGather {
  std::array<std::uint8_t, 16> leads, seconds, thirds;
};
constexpr std::array<ThreeByteGather, 3> make_three_byte_gathers() {
  std::array<ThreeByteGather, 3> gathers{};
  for (unsigned first = 0; first < 3; ++first) {
    ThreeByteGather& gather = gathers[first];
    gather.leads.fill(0x80);
    gather.seconds.fill(0x80);
    gather.thirds.fill(0x80);
    for (std::size_t lead = first, low_byte = 0; lead < 16; lead += 3, low_byte += 2) {
      gather.leads[low_byte] = static_cast<std::uint8_t>(lead);
      gather.seconds[low_byte + 1] = static_cast<std::uint8_t>(lead);
      gather.thirds[low_byte] = static_cast<std::uint8_t>(lead);
    }
  }
  return gathers;
}
alignas(16) inline constexpr std::array<ThreeByteGather, 3> three_byte_gathers = make_three_byte_gathers();

QV_KERNEL inline __m128i gather_control(const std::array<std::uint8_t, 16>& shuffle) noexcept {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle.data()));
}

// The units of such a block: its leads' count of them, and up to eight written.
QV_KERNEL inline std::size_t put_three_byte_block(__m128i bytes, __m128i next, __m128i third, unsigned first,
                                                  unsigned leads, const ShortUnits& k,
                                                  char16_t* out) noexcept {
  const ThreeByteGather& gather = three_byte_gathers[first];
  const __m128i pairs = _mm_or_si128(_mm_shuffle_epi8(bytes, gather_control(gather.leads)),
                                     _mm_shuffle_epi8(next, gather_control(gather.seconds)));
  const __m128i joined = _mm_maddubs_epi16(pairs, k.weights);
  const __m128i units =
      _mm_add_epi16(_mm_slli_epi16(joined, 6),
                    _mm_sub_epi16(_mm_shuffle_epi8(third, gather_control(gather.thirds)), k.three_marks));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), units);
  return static_cast<std::size_t>(std::popcount(leads));
}

struct Blocks : sse2::Blocks {
  // Decoding to UTF-16 in blocks of sixteen bytes at a fixed stride, as the
  // AVX2 windows do; to UTF-8 as SSE2 does. Each block is checked by the
  // nibble look-ups of the validating steps against the one before, which
  // takes fewer masks than the SSE2 checks and no second look at E0, ED,
  // F0 and F4. Where the run ends is worked out once, after the loop: a
  // character cut by the last block's end, written by it, and a CR whose LF
  // is still to come are taken back then.
  template <class Unit>
  QV_KERNEL static std::size_t decode_window(const unsigned char* in, std::size_t room, Unit*& out,
                                             LineState& state) noexcept {
    if constexpr (!std::is_same_v<Unit, char16_t>) {
      return sse2::Blocks::decode_window(in, room, out, state);
    } else {
      const ValidationLanes::Constants checks = ValidationLanes::constants();
      const ShortUnits unit_constants = short_unit_constants();
      const __m128i zero = _mm_setzero_si128();
      char16_t* o = out;
      __m128i before = zero;
      std::uint32_t low_carried = 0;
      std::uint32_t cr_before = 0;  // the last block's last byte is a CR whose LF is the next one's first
      // Lone breaks are noted once, after the loop: a store in every block
      // that has one would be a branch the text decides.
      std::uint32_t lone_seen = 0;
      std::size_t block = 0;
      for (; room - block >= window_room; block += size) {
        const unsigned char* at = in + block;
        const __m128i bytes = load(at);
        const std::uint32_t high = byte_mask(bytes);
        std::uint32_t starts = 0xFFFFu;
        if (high == 0) {
          if (block != 0 && ends_inside_sequence(at)) break;
          const std::size_t taken =
              put_ascii_steps<ShuffledEights>(at, room - block, window_room, cr_before, state, o);
          if (taken != 0) {
            block += taken - size;
            before = zero;
            continue;
          }
        } else {
          const __m128i faults = ValidationLanes::faults(bytes, before, checks);
          if (!_mm_testz_si128(faults, faults)) break;
          starts = ~continuations_of(bytes) & 0xFFFFu;
          if (only_three_byte_bytes(bytes) && low_carried == 0) {
            // The first byte not a four-byte character's second either:
            // after the checks, nothing but three-byte characters, the
            // first starting at 0, 1 or 2, and no line break.
            o += put_three_byte_block(bytes, load(at + 1), load(at + 2),
                                      static_cast<unsigned>(std::countr_zero(starts | 0x10000u)), starts,
                                      unit_constants, o);
            before = bytes;
            cr_before = 0;
            continue;
          }
        }
        const std::uint32_t cr = byte_mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
        const std::uint32_t lf = byte_mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
        const std::uint32_t next_lf = (lf >> 1) | (at[size] == '\n' ? 0x8000u : 0u);
        const std::uint32_t lone_cr = cr & ~next_lf;
        const std::uint32_t lone = (lf & ~((cr << 1) | cr_before)) | lone_cr;
        lone_seen |= lone;
        std::uint32_t four_byte_leads = 0;
        if (high == 0) {
          o += ShuffledEights::put(at, lone, o);
        } else {
          four_byte_leads = byte_mask(four_byte_leads_of(bytes)) & high;
          const std::uint32_t three_byte_leads = three_byte_leads_of(bytes, high);
          const std::uint32_t low = ((four_byte_leads << 1) | low_carried) & 0xFFFFu;
          const std::uint32_t keep = starts | low;
          __m128i first;
          __m128i second;
          if ((low | four_byte_leads | three_byte_leads) == 0) {
            const __m128i next = load(at + 1);
            first = two_byte_units(_mm_unpacklo_epi8(bytes, zero), _mm_unpacklo_epi8(bytes, next),
                                   unit_constants);
            second = two_byte_units(_mm_unpackhi_epi8(bytes, zero), _mm_unpackhi_epi8(bytes, next),
                                    unit_constants);
          } else if ((low | four_byte_leads) == 0) {
            const __m128i next = load(at + 1);
            const __m128i third = load(at + 2);
            first = short_units(_mm_unpacklo_epi8(bytes, zero), _mm_unpacklo_epi8(bytes, next),
                                _mm_unpacklo_epi8(third, zero), unit_constants);
            second = short_units(_mm_unpackhi_epi8(bytes, zero), _mm_unpackhi_epi8(bytes, next),
                                 _mm_unpackhi_epi8(third, zero), unit_constants);
          } else {
            first = eight_units(at, low & 0xFFu);
            second = eight_units(at + 8, low >> 8);
          }
          if (lone == 0) {
            const std::size_t half = put_eight(first, keep & 0xFFu, o);
            o += half + put_eight(second, keep >> 8, o + half);
          } else {
            const std::size_t half = put_eight_with_breaks(first, keep & 0xFFu, lone & 0xFFu, o);
            o += half + put_eight_with_breaks(second, keep >> 8, lone >> 8, o + half);
          }
        }
        before = bytes;
        low_carried = four_byte_leads >> 15;
        cr_before = (cr & ~lone_cr) >> 15;
      }
      if (lone_seen != 0) state.changed = true;
      // A cut character wrote its lead's unit, and a four-byte one also its
      // low surrogate once its first continuation was in the block.
      const std::size_t whole = character_start(in, block);
      const std::size_t cut_units = whole == block ? 0 : (in[whole] >= 0xF0 && block - whole >= 2 ? 2 : 1);
      out = o - cut_units - cr_before;
      return whole - cr_before;
    }
  }

  QV_KERNEL static std::size_t validate_window(const unsigned char* in, std::size_t room) noexcept {
    return validate_steps(in, room);
  }

  QV_KERNEL static std::size_t encode_window(const char16_t* in, std::size_t room, char*& out) noexcept {
    return encode_wide_run(in, room, out);
  }
};

#include "scripttext/codec/utf8_kernels.inc"
#undef QV_KERNEL

}  // namespace sse41

constinit const Kernels sse41_kernels{CodecPath::sse41, sse41::normalize_to_utf16, sse41::normalize_to_utf8,
                                      sse41::validate, sse41::encode};

}  // namespace scripttext::detail

#endif  // QV_X86_SIMD
