// The single-byte code pages: a table for the upper half, ASCII below it.
//
// Every path writes a CR as CR LF and drops the LF that follows a CR; a lone
// LF becomes CR LF. Whether an LF follows a CR is read from the input itself,
// so a block needs no state from the one before. The vector loops stop at what
// they do not handle, and one byte is then decoded on its own.

#include <bit>
#include <cstdint>
#include <cstring>

#include "scripttext/codec/utf8_internal.h"
#include "scripttext/codec/x86_simd.h"
#include "scripttext/encodings/text_encoding_internal.h"

namespace scripttext::detail {
namespace {

// The table as two planes of 128 bytes, the low and the high byte of each
// character, as the vector loops look them up.
struct Planes {
  alignas(64) std::uint8_t low[128]{};
  alignas(64) std::uint8_t high[128]{};

  explicit Planes(const UpperHalf& table) noexcept {
    for (std::size_t k = 0; k < 128; ++k) {
      low[k] = static_cast<std::uint8_t>(table[k] & 0xFFu);
      high[k] = static_cast<std::uint8_t>(table[k] >> 8);
    }
  }
};

[[nodiscard]] bool is_break(unsigned char byte) noexcept {
  return byte == '\r' || byte == '\n';
}

// Decodes the byte at `at`, and the LF of a CR LF pair with its CR. False,
// with nothing written, at a byte the page leaves undefined.
bool decode_one(const UpperHalf& table, const unsigned char* in, std::size_t size, std::size_t& at,
                char16_t*& out) noexcept {
  const unsigned char byte = in[at];
  if (is_break(byte)) {
    const bool second_of_pair = byte == '\n' && at > 0 && in[at - 1] == '\r';
    if (!second_of_pair) {
      *out++ = u'\r';
      *out++ = u'\n';
    }
    ++at;
    if (byte == '\r' && at < size && in[at] == '\n') ++at;
    return true;
  }
  const char16_t unit = byte < 0x80 ? byte : table[byte - 0x80];
  if (unit == kUndefinedUnit) return false;
  *out++ = unit;
  ++at;
  return true;
}

// Each Kernel decodes whole blocks from `at` while it can, and returns how
// many bytes it took. `out` may be written up to one block past what is kept:
// room enough, since a byte never gives more than two units.
template <class Kernel>
DecodeResult decode_with(const UpperHalf& table, std::string_view text, char16_t* out) noexcept {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  const typename Kernel::Tables tables(table);
  char16_t* to = out;
  std::size_t at = 0;
  while (true) {
    at += Kernel::run(tables, in, at, size, to);
    if (at == size) break;
    if (!decode_one(table, in, size, at, to)) return {DecodeFault::undefined_byte, at};
  }
  return {DecodeFault::none, static_cast<std::size_t>(to - out)};
}

// Without a byte shuffle: runs of ASCII without breaks a block at a time,
// and other bytes one by one from the table. Stops at a line break.
template <class Blocks>
std::size_t run_blocks(const UpperHalf& table, const unsigned char* in, std::size_t at, std::size_t size,
                       char16_t*& out) noexcept {
  const std::size_t start = at;
  while (at < size) {
    if (size - at >= Blocks::kSize) {
      const std::size_t plain = Blocks::widen_plain(in + at, out);
      out += plain;
      at += plain;
      if (plain == Blocks::kSize) continue;
    }
    // A byte that stopped the block, and the letters that follow it.
    do {
      const unsigned char byte = in[at];
      if (is_break(byte)) return at - start;
      const char16_t unit = byte < 0x80 ? byte : table[byte - 0x80];
      if (unit == kUndefinedUnit) return at - start;
      *out++ = unit;
      ++at;
    } while (at < size && in[at] >= 0x80);
  }
  return at - start;
}

struct TableOnly {
  explicit TableOnly(const UpperHalf& table) noexcept : table(table) {}
  const UpperHalf& table;
};

// Standard C++ only: eight bytes in a 64-bit word.
namespace portable {

struct Blocks {
  static constexpr std::size_t kSize = 8;
  static constexpr std::uint64_t kLowBits = 0x0101010101010101u;
  static constexpr std::uint64_t kHighBits = 0x8080808080808080u;

  // Sets the high bit of each zero byte; only the lowest one is exact.
  static std::uint64_t zero_bytes(std::uint64_t word) noexcept {
    return (word - kLowBits) & ~word & kHighBits;
  }

  // Writes all eight bytes as units, and returns how many lead the block
  // before its first byte that is not ASCII or is a break.
  static std::size_t widen_plain(const unsigned char* in, char16_t* out) noexcept {
    std::uint64_t word;
    std::memcpy(&word, in, sizeof word);
    for (std::size_t k = 0; k < kSize; ++k) out[k] = in[k];
    const std::uint64_t flags =
        (word & kHighBits) | zero_bytes(word ^ (kLowBits * '\r')) | zero_bytes(word ^ (kLowBits * '\n'));
    if (flags == 0) return kSize;
    if constexpr (std::endian::native == std::endian::little) {
      return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
    } else {
      std::size_t k = 0;
      while (in[k] < 0x80 && !is_break(in[k])) ++k;
      return k;
    }
  }
};

struct Kernel {
  using Tables = TableOnly;
  static std::size_t run(const Tables& tables, const unsigned char* in, std::size_t at, std::size_t size,
                         char16_t*& out) noexcept {
    return run_blocks<Blocks>(tables.table, in, at, size, out);
  }
};

}  // namespace portable

#if QV_X86_SIMD

// SSE2: sixteen bytes at a time.
namespace sse2 {

struct Blocks {
  static constexpr std::size_t kSize = 16;

  QV_SSE2 static std::size_t widen_plain(const unsigned char* in, char16_t* out) noexcept {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
    const __m128i breaks =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(bytes, breaks)));
    return static_cast<std::size_t>(std::countr_zero(stops | 0x10000u));
  }
};

struct Kernel {
  using Tables = TableOnly;
  QV_SSE2 static std::size_t run(const Tables& tables, const unsigned char* in, std::size_t at,
                                 std::size_t size, char16_t*& out) noexcept {
    return run_blocks<Blocks>(tables.table, in, at, size, out);
  }
};

}  // namespace sse2

// AVX2: thirty-two bytes at a time, the upper half looked up sixteen entries
// at a time with byte shuffles, one shuffle per high nibble 8..F. Stops only
// at an undefined byte.
namespace avx2 {

#define QV_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))

// For each mask of eight characters, a byte shuffle of the eight (copied into
// both halves of a 256-bit vector) that writes each character once, or as two
// zeroed units where the mask bit is set, and the CR LF that fills those.
struct Expansion {
  alignas(32) std::uint8_t shuffle[32];
  alignas(32) std::uint8_t fill[32];
};
using Expansions = std::array<Expansion, 256>;
constexpr Expansions make_expansions() {
  Expansions table{};
  for (std::size_t mask = 0; mask < 256; ++mask) {
    Expansion& expansion = table[mask];
    std::size_t to = 0;
    for (std::size_t lane = 0; lane < 8; ++lane) {
      if ((mask >> lane & 1u) != 0) {
        for (const char unit : {'\r', '\n'}) {
          expansion.shuffle[to] = expansion.shuffle[to + 1] = 0x80;
          expansion.fill[to] = static_cast<std::uint8_t>(unit);
          to += 2;
        }
      } else {
        expansion.shuffle[to] = static_cast<std::uint8_t>(2 * lane);
        expansion.shuffle[to + 1] = static_cast<std::uint8_t>(2 * lane + 1);
        to += 2;
      }
    }
    for (; to < 32; ++to) expansion.shuffle[to] = 0x80;
  }
  return table;
}
alignas(32) constexpr Expansions kExpansions = make_expansions();

struct Kernel {
  struct Tables {
    __m256i low[8]{};
    __m256i high[8]{};

    QV_AVX2 explicit Tables(const UpperHalf& table) noexcept {
      const Planes planes(table);
      for (std::size_t row = 0; row < 8; ++row) {
        low[row] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes.low + 16 * row)));
        high[row] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes.high + 16 * row)));
      }
    }
  };

  // The two bytes of each character; ASCII passes through.
  // One of the eight rows by bits 4..6 of each byte, chosen by three rounds
  // of blends; each round moves the bit it tests to the byte's top.
  QV_AVX2 static __m256i pick_row(const __m256i (&rows)[8], __m256i column, __m256i bytes) noexcept {
    __m256i picked[8]{};
    for (std::size_t k = 0; k < 8; ++k) picked[k] = _mm256_shuffle_epi8(rows[k], column);
    std::size_t count = 8;
    for (int shift = 3; shift > 0; --shift, count /= 2) {
      const __m256i chooser = _mm256_slli_epi16(bytes, shift);
      for (std::size_t k = 0; k < count / 2; ++k) {
        picked[k] = _mm256_blendv_epi8(picked[2 * k], picked[2 * k + 1], chooser);
      }
    }
    return picked[0];
  }

  // The two bytes of each character; ASCII passes through, the high bit of
  // each byte choosing.
  QV_AVX2 static void look_up(const Tables& tables, __m256i bytes, __m256i& low, __m256i& high) noexcept {
    const __m256i column = _mm256_and_si256(bytes, _mm256_set1_epi8(0x0F));
    low = _mm256_blendv_epi8(bytes, pick_row(tables.low, column, bytes), bytes);
    high = _mm256_blendv_epi8(_mm256_setzero_si256(), pick_row(tables.high, column, bytes), bytes);
  }

  // Writes eight characters, each lone break among them (a bit of `lone`)
  // as CR LF.
  QV_AVX2 static void put_eight(__m128i units, unsigned lone, char16_t*& out) noexcept {
    const Expansion& expansion = kExpansions[lone];
    const __m256i spread =
        _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(units),
                            _mm256_load_si256(reinterpret_cast<const __m256i*>(expansion.shuffle)));
    const __m256i filled =
        _mm256_or_si256(spread, _mm256_load_si256(reinterpret_cast<const __m256i*>(expansion.fill)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), filled);
    out += 8 + std::popcount(lone);
  }

  // A CR LF pair is written as it stands; only a lone CR or LF grows. A block
  // never ends between the CR and the LF of a pair.
  QV_AVX2 static std::size_t run(const Tables& tables, const unsigned char* in, std::size_t at,
                                 std::size_t size, char16_t*& out) noexcept {
    const std::size_t start = at;
    while (size - at >= 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at));
      __m256i first;
      __m256i second;
      if (_mm256_movemask_epi8(bytes) == 0) {
        first = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes));
        second = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1));
      } else {
        __m256i low;
        __m256i high;
        look_up(tables, bytes, low, high);
        const __m256i undefined = _mm256_and_si256(_mm256_cmpeq_epi8(low, _mm256_set1_epi8(-1)),
                                                   _mm256_cmpeq_epi8(high, _mm256_set1_epi8(-1)));
        if (_mm256_movemask_epi8(undefined) != 0) break;
        const __m256i units_low = _mm256_unpacklo_epi8(low, high);   // characters 0..7 and 16..23
        const __m256i units_high = _mm256_unpackhi_epi8(low, high);  // 8..15 and 24..31
        first = _mm256_permute2x128_si256(units_low, units_high, 0x20);
        second = _mm256_permute2x128_si256(units_low, units_high, 0x31);
      }
      const auto cr =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\r'))));
      const auto lf =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n'))));
      const bool pair_cut = (cr >> 31) != 0 && at + 32 < size && in[at + 32] == '\n';
      const std::uint32_t cr_before = cr << 1 | std::uint32_t{at > 0 && in[at - 1] == '\r'};
      const std::uint32_t lone = (cr & ~(lf >> 1) & ~(std::uint32_t{pair_cut} << 31)) | (lf & ~cr_before);
      if (lone == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), second);
        out += 32;
      } else {
        put_eight(_mm256_castsi256_si128(first), lone & 0xFFu, out);
        put_eight(_mm256_extracti128_si256(first, 1), (lone >> 8) & 0xFFu, out);
        put_eight(_mm256_castsi256_si128(second), (lone >> 16) & 0xFFu, out);
        put_eight(_mm256_extracti128_si256(second, 1), lone >> 24, out);
      }
      at += 32;
      if (pair_cut) {  // the CR goes again with its LF, in the next block
        --out;
        --at;
      }
    }
    return at - start;
  }
};

}  // namespace avx2

// AVX-512 with VBMI and VBMI2: sixty-four bytes at a time. The upper half is
// one two-register byte permute per plane, and line breaks are written in
// place by compressing units and LFs together. Stops only at an undefined byte.
namespace avx512 {

#define QV_AVX512 \
  __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")))

// Byte indexes that interleave the two planes into characters: `first` for
// characters 0..31, `second` for 32..63. An index of 64 or more picks the
// high plane.
struct Interleave {
  alignas(64) std::uint8_t first[64];
  alignas(64) std::uint8_t second[64];
};
constexpr Interleave make_interleave() {
  Interleave interleave{};
  for (std::size_t k = 0; k < 32; ++k) {
    interleave.first[2 * k] = static_cast<std::uint8_t>(k);
    interleave.first[2 * k + 1] = static_cast<std::uint8_t>(64 + k);
    interleave.second[2 * k] = static_cast<std::uint8_t>(32 + k);
    interleave.second[2 * k + 1] = static_cast<std::uint8_t>(96 + k);
  }
  return interleave;
}
alignas(64) constexpr Interleave kInterleave = make_interleave();

// Sixteen of 32 characters, the lower or the upper half, into 32 lanes: each
// in lane 2i, and an LF in lane 2i+1 that is kept only after a break.
using PairLanes = std::array<std::array<std::uint16_t, 32>, 2>;
constexpr PairLanes make_pair_lanes() {
  PairLanes lanes{};
  for (std::size_t half = 0; half < 2; ++half) {
    for (std::size_t k = 0; k < 16; ++k) {
      lanes[half][2 * k] = static_cast<std::uint16_t>(16 * half + k);
      lanes[half][2 * k + 1] = 32;  // the first lane of the second source: LF
    }
  }
  return lanes;
}
alignas(64) constexpr PairLanes kPairLanes = make_pair_lanes();

// Writes the characters of sixteen bytes whose `keep` bit is set, each
// followed by an LF where its `doubled` bit is set. The halves are picked by
// the permute rather than extracted, which GCC's headers do with an undefined
// vector that -Wmaybe-uninitialized flags.
QV_AVX512 inline void put_sixteen(__m512i units, std::size_t half, std::uint32_t keep, std::uint32_t doubled,
                                  char16_t*& out) noexcept {
  const __m512i paired =
      _mm512_permutex2var_epi16(units, _mm512_load_si512(kPairLanes[half].data()), _mm512_set1_epi16('\n'));
  const std::uint32_t kept = _pdep_u32(keep, 0x55555555u) | _pdep_u32(doubled, 0xAAAAAAAAu);
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(kept, paired));
  out += std::popcount(kept);
}

struct Kernel {
  struct Tables {
    __m512i low[2]{};
    __m512i high[2]{};

    QV_AVX512 explicit Tables(const UpperHalf& table) noexcept {
      const Planes planes(table);
      low[0] = _mm512_load_si512(planes.low);
      low[1] = _mm512_load_si512(planes.low + 64);
      high[0] = _mm512_load_si512(planes.high);
      high[1] = _mm512_load_si512(planes.high + 64);
    }
  };

  QV_AVX512 static std::size_t run(const Tables& tables, const unsigned char* in, std::size_t at,
                                   std::size_t size, char16_t*& out) noexcept {
    const std::size_t start = at;
    while (size - at >= 64) {
      const __m512i bytes = _mm512_loadu_si512(in + at);
      const std::uint64_t upper = _mm512_movepi8_mask(bytes);
      __m512i first;
      __m512i second;
      if (upper == 0) {
        first = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at)));
        second = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at + 32)));
      } else {
        // The permutes use the low seven bits of each byte: the entry in the upper half.
        const __m512i low = _mm512_mask2_permutex2var_epi8(tables.low[0], bytes, upper, tables.low[1]);
        const __m512i high = _mm512_maskz_permutex2var_epi8(upper, tables.high[0], bytes, tables.high[1]);
        const std::uint64_t undefined = _mm512_mask_cmpeq_epi8_mask(
            _mm512_cmpeq_epi8_mask(low, _mm512_set1_epi8(-1)), high, _mm512_set1_epi8(-1));
        if (undefined != 0) break;
        first = _mm512_permutex2var_epi8(low, _mm512_load_si512(kInterleave.first), high);
        second = _mm512_permutex2var_epi8(low, _mm512_load_si512(kInterleave.second), high);
      }
      const std::uint64_t cr = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\r'));
      const std::uint64_t lf = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n'));
      const std::uint64_t after_cr = cr << 1 | std::uint64_t{at > 0 && in[at - 1] == '\r'};
      const std::uint64_t dropped = lf & after_cr;
      const std::uint64_t doubled = cr | (lf & ~after_cr);
      if ((dropped | doubled) == 0) {
        _mm512_storeu_si512(out, first);
        _mm512_storeu_si512(out + 32, second);
        out += 64;
      } else {
        // Every break is the CR of its CR LF; an LF that is dropped does not matter.
        first = _mm512_mask_mov_epi16(first, static_cast<__mmask32>(lf), _mm512_set1_epi16('\r'));
        second = _mm512_mask_mov_epi16(second, static_cast<__mmask32>(lf >> 32), _mm512_set1_epi16('\r'));
        const std::uint64_t keep = ~dropped;
        const auto bits = [](std::uint64_t mask, unsigned shift) {
          return static_cast<std::uint32_t>((mask >> shift) & 0xFFFFu);
        };
        put_sixteen(first, 0, bits(keep, 0), bits(doubled, 0), out);
        put_sixteen(first, 1, bits(keep, 16), bits(doubled, 16), out);
        put_sixteen(second, 0, bits(keep, 32), bits(doubled, 32), out);
        put_sixteen(second, 1, bits(keep, 48), bits(doubled, 48), out);
      }
      at += 64;
    }
    return at - start;
  }
};

}  // namespace avx512

[[nodiscard]] bool has_avx512_vbmi() noexcept {
  static const bool has = processor_has(CpuFeature::avx512vbmi);
  return has;
}

#endif  // QV_X86_SIMD

}  // namespace

// The codec path chosen for UTF-8 chooses here too, so that tests and
// benchmarks pick one path for both.
DecodeResult decode_single_byte(const UpperHalf& table, std::string_view in, char16_t* out) noexcept {
  // Shorter than a wide block, a text is not worth the vector tables' setup.
  if (in.size() < 64) return decode_with<portable::Kernel>(table, in, out);
  switch (active_codec_path()) {
#if QV_X86_SIMD
    case CodecPath::avx512:
      if (has_avx512_vbmi()) return decode_with<avx512::Kernel>(table, in, out);
      return decode_with<avx2::Kernel>(table, in, out);
    case CodecPath::avx2:
      return decode_with<avx2::Kernel>(table, in, out);
    case CodecPath::sse2:
    case CodecPath::sse41:
      return decode_with<sse2::Kernel>(table, in, out);
#endif
    default:
      return decode_with<portable::Kernel>(table, in, out);
  }
}

}  // namespace scripttext::detail
